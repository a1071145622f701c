/*
 * Checks the string, array and runtime class basics of the MFC layer by calling them directly and
 * comparing results. The cases centre on edges: counts and positions outside a string, buffers
 * written from C code, arrays that grow or shift, and type tests between related and unrelated
 * classes.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "Mfc/Afx.h"

namespace {

TEST(CStringTest, SlicesClampAndSearchesMissWithMinusOne) {
  CString s("C:\\Capture\\clip.avi");
  EXPECT_EQ(19, s.GetLength());
  EXPECT_EQ(CString("C:"), s.Left(2));
  EXPECT_EQ(CString("avi"), s.Right(3));
  // The last backslash is at index 10, so Mid starts at 11, the first character of the file name.
  EXPECT_EQ(CString("clip.avi"), s.Mid(s.ReverseFind('\\') + 1));
  EXPECT_EQ(CString("Cap"), s.Mid(3, 3));
  // A count past the end gives the whole string, while a negative one gives an empty string.
  EXPECT_EQ(s, s.Left(100));
  EXPECT_EQ(CString(""), s.Left(-1));
  EXPECT_EQ(CString(""), s.Mid(50, 2));
  EXPECT_EQ(CString("avi"), s.Mid(16, 99));
  EXPECT_EQ(15, s.Find('.'));
  EXPECT_EQ(15, s.Find(".avi"));
  EXPECT_EQ(-1, s.Find(".mp2"));
  EXPECT_EQ(-1, s.Find('C', 50));
  EXPECT_EQ(2, s.Find('\\'));
  // Starting at 3 passes over the backslash at index 2.
  EXPECT_EQ(10, s.Find('\\', 3));
  EXPECT_EQ(-1, CString("abc").ReverseFind('x'));
}

TEST(CStringTest, CaseComparisonAndEditing) {
  CString s("Mixed Case");
  EXPECT_EQ(CString("MIXED CASE"), CString(s).MakeUpper());
  EXPECT_EQ(CString("mixed case"), CString(s).MakeLower());
  EXPECT_TRUE(s == "Mixed Case");
  EXPECT_TRUE(s != "mixed case");
  EXPECT_EQ(0, s.CompareNoCase("MIXED case"));
  EXPECT_LT(CString("abc"), CString("abd"));
  CString t("  a-b-c  ");
  t.Trim();
  EXPECT_EQ(CString("a-b-c"), t);
  // Counts replacements, not characters. The inserted dashes are not searched again, or the
  // replacing would never end.
  EXPECT_EQ(2, t.Replace("-", "--"));
  EXPECT_EQ(CString("a--b--c"), t);
  EXPECT_EQ(4, t.Remove('-'));
  EXPECT_EQ(CString("abc") + "def" + 'g', CString("abcdefg"));
  EXPECT_STREQ("abc", static_cast<LPCTSTR>(CString("abc")));
  EXPECT_STREQ("", static_cast<LPCTSTR>(CString(static_cast<LPCTSTR>(nullptr))));
}

TEST(CStringTest, FormatAndBuffers) {
  CString s;
  s.Format("%s-%04d-%ld", "clip", 7, -5L);
  EXPECT_EQ(CString("clip-0007--5"), s);
  CString longer;
  longer.Format("%0300d", 1);
  EXPECT_EQ(300, longer.GetLength());

  CString b("abc");
  char* p = b.GetBuffer(64);
  std::strcpy(p, "filled through C");
  // With no argument the length comes from the terminator that strcpy wrote. The memcpy below
  // writes none, so its length of 4 has to be passed.
  b.ReleaseBuffer();
  EXPECT_EQ(CString("filled through C"), b);
  p = b.GetBuffer(10);
  std::memcpy(p, "xyzw", 4);
  b.ReleaseBuffer(4);
  EXPECT_EQ(CString("xyzw"), b);
  std::memcpy(b.GetBufferSetLength(2), "qq", 2);
  b.ReleaseBuffer();
  EXPECT_EQ(CString("qq"), b);
}

struct Entry {
  DWORD id;
  DWORD value;
};

TEST(CArrayTest, AddInsertRemoveAndGrowth) {
  CArray<Entry, Entry&> a;
  a.SetSize(0, 500);
  EXPECT_EQ(0, a.GetSize());
  for (DWORD i = 0; i < 1200; ++i) {
    Entry e{i, i * 2};
    EXPECT_EQ(static_cast<INT_PTR>(i), a.Add(e));
  }
  EXPECT_EQ(1199, a.GetUpperBound());
  // Each value is twice its index: 1199 * 2 = 2398.
  EXPECT_EQ(2398u, a[1199].value);
  a.RemoveAt(0, 2);
  EXPECT_EQ(2u, a[0].id);
  Entry front{99, 0};
  a.InsertAt(0, front);
  EXPECT_EQ(99u, a.GetAt(0).id);
  EXPECT_EQ(2u, a.GetAt(1).id);
  a.SetSize(3);
  EXPECT_EQ(3, a.GetSize());
  // The array holds 3 elements here, so writing index 5 also creates elements 3 and 4.
  a.SetAtGrow(5, front);
  EXPECT_EQ(6, a.GetSize());
  EXPECT_EQ(0u, a[4].id);  // new elements are value-initialised
  // Adding an element of the array itself copies it before the storage moves.
  CArray<int, const int&> ints;
  ints.Add(7);
  for (int i = 0; i < 100; ++i) ints.Add(ints[0]);
  EXPECT_EQ(7, ints[100]);
  a.RemoveAll();
  EXPECT_TRUE(a.IsEmpty());
  EXPECT_EQ(nullptr, a.GetData());
}

class CThing : public CObject {
  DECLARE_DYNAMIC(CThing)
};
IMPLEMENT_DYNAMIC(CThing, CObject)

TEST(CObjectTest, RuntimeClassAndCollections) {
  CThing thing;
  EXPECT_TRUE(thing.IsKindOf(RUNTIME_CLASS(CObject)));
  EXPECT_TRUE(thing.IsKindOf(RUNTIME_CLASS(CThing)));
  CObArray plain;
  // CObArray and CThing share only the CObject base, so neither counts as a kind of the other.
  EXPECT_FALSE(plain.IsKindOf(RUNTIME_CLASS(CThing)));
  EXPECT_STREQ("CThing", thing.GetRuntimeClass()->m_lpszClassName);
  plain.Add(&thing);
  EXPECT_EQ(&thing, plain[0]);
  CDWordArray words;
  // Writing index 2 of an empty array makes three elements, with the two before it set to zero.
  words.SetAtGrow(2, 5);
  EXPECT_EQ(0u, words[0]);
  EXPECT_EQ(5u, words[2]);
}

}  // namespace
