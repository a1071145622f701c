// The class library subset in one include, as its users take it.
#pragma once

#include "Mfc/AfxColl.h"
#include "Mfc/AfxObject.h"
#include "Mfc/AfxString.h"
#include "Mfc/AfxTempl.h"
