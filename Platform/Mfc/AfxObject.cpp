/*
 * Answers run-time type questions by following static class records from derived to base,
 * comparing them by address rather than by name.
 */
#include "Mfc/AfxObject.h"

#include "Win/Verifier.h"

// The null base pointer ends an IsDerivedFrom walk; the null factory makes CreateObject return
// null.
const CRuntimeClass CObject::classCObject = {"CObject", sizeof(CObject), nullptr, nullptr};

BOOL CRuntimeClass::IsDerivedFrom(const CRuntimeClass* base) const {
  for (const CRuntimeClass* c = this; c; c = c->m_pBaseClass)
    if (c == base) return TRUE;
  return FALSE;
}

CObject* CRuntimeClass::CreateObject() const { return m_pfnCreateObject ? m_pfnCreateObject() : nullptr; }

const CRuntimeClass* CObject::GetRuntimeClass() const { return &classCObject; }

BOOL CObject::IsKindOf(const CRuntimeClass* cls) const { return GetRuntimeClass()->IsDerivedFrom(cls); }

void AfxAssertFailed(const char* expression, const char* file, int line) {
  Verifier::Fail("class library assertion %s failed at %s:%d", expression, file, line);
}
