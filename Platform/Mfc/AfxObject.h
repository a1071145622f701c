// The MFC object root: CObject with the run-time class information its users ask for
// (GetRuntimeClass, IsKindOf, RUNTIME_CLASS with DECLARE_DYNAMIC / IMPLEMENT_DYNAMIC).
#pragma once

#include "Win/WinTypes.h"

class CObject;

struct CRuntimeClass {
  const char* m_lpszClassName;
  int m_nObjectSize;
  const CRuntimeClass* m_pBaseClass;
  CObject* (*m_pfnCreateObject)();  // none unless the class is created dynamically

  // True when this class is `base` or derives from it.
  BOOL IsDerivedFrom(const CRuntimeClass* base) const;
  // A new object of the class, or none when it cannot be created dynamically.
  CObject* CreateObject() const;
};

class CObject {
 public:
  virtual ~CObject() = default;
  virtual const CRuntimeClass* GetRuntimeClass() const;
  BOOL IsKindOf(const CRuntimeClass* cls) const;

  static const CRuntimeClass classCObject;

 protected:
  CObject() = default;
  CObject(const CObject&) = default;
  CObject& operator=(const CObject&) = default;
};

#define RUNTIME_CLASS(class_name) (&class_name::class##class_name)

#define DECLARE_DYNAMIC(class_name)                      \
 public:                                                 \
  static const CRuntimeClass class##class_name;          \
  const CRuntimeClass* GetRuntimeClass() const override;

#define IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, pfnNew)                            \
  const CRuntimeClass class_name::class##class_name = {#class_name, sizeof(class_name),        \
                                                       RUNTIME_CLASS(base_class_name), pfnNew}; \
  const CRuntimeClass* class_name::GetRuntimeClass() const { return RUNTIME_CLASS(class_name); }
#define IMPLEMENT_DYNAMIC(class_name, base_class_name) IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, nullptr)

// Dynamic creation: the class is made by CRuntimeClass::CreateObject.
#define DECLARE_DYNCREATE(class_name) \
  DECLARE_DYNAMIC(class_name)         \
  static CObject* CreateObject();
#define IMPLEMENT_DYNCREATE(class_name, base_class_name)                   \
  CObject* class_name::CreateObject() { return new class_name; }           \
  IMPLEMENT_RUNTIMECLASS(class_name, base_class_name, class_name::CreateObject)

// Debug checks of the class library: on this platform they are verifier checks.
void AfxAssertFailed(const char* expression, const char* file, int line);
#define ASSERT(f) ((f) ? static_cast<void>(0) : AfxAssertFailed(#f, __FILE__, __LINE__))
#define VERIFY(f) ASSERT(f)
