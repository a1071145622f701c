// The untyped collections of the class library used here: arrays of CObject pointers, plain
// pointers and DWORDs. They never own what they point to.
#pragma once

#include "Mfc/AfxTempl.h"

class CObArray : public CArray<CObject*, CObject*> {};
class CPtrArray : public CArray<void*, void*> {};
class CDWordArray : public CArray<DWORD, DWORD> {};
