/*
 * Writes an AVI file chunk by chunk, with open lists on a stack and at most one current chunk.
 * Beginning a chunk ends the one before it, which is when its size is settled and its index
 * entries are made. CheckSplit runs between the two and, when the RIFF would grow past the
 * threshold, closes it and opens an 'AVIX' one. Because ending a chunk or splitting can itself
 * write chunks, m_bGuard stops these steps from entering each other again.
 */
#include "RiffGenerator.h"

namespace {

constexpr INT_PTR kIdx1GrowBy = 500;
constexpr INT_PTR kStackGrowBy = 5;
// The 'movi' list header stands this far before the position its template asks for.
constexpr LONGLONG kMoviRequestOffset = 16;
// Putting the 8-byte header this far before a boundary makes the data start on it: a header at
// 1016 gives data at 1024.
constexpr LONGLONG kDataHeaderTarget = -static_cast<LONGLONG>(kRiffHeaderBytes);
// Largest 'JUNK' that aligns a header on `alignment`: its own header and alignment - 1 bytes.
constexpr LONGLONG PadWorstCase(LONGLONG alignment) { return kRiffHeaderBytes + alignment; }
// The heads a split writes: RIFF 'AVIX' and LIST 'movi' on a sector boundary.
constexpr LONGLONG kSplitHeadBytes = 2 * kRiffListHeaderBytes + PadWorstCase(512);

bool IsAlignedDataKind(FOURCC ckid) {
  WORD twocc = TwoccOf(ckid);
  return twocc == kTwoccDb || twocc == kTwoccWb || twocc == kTwoccDc;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// Data chunks of a stream start with its number in two hexadecimal digits.
bool HasStreamDigits(FOURCC ckid) {
  return IsHexDigit(static_cast<char>(ckid)) && IsHexDigit(static_cast<char>(ckid >> 8));
}

}  // namespace

// -------------------------------------------------------------------------------------------------

CRiffIndexProvider::~CRiffIndexProvider() { DeleteIndexCtrls(); }

CNewIndexCtrl* CRiffIndexProvider::GetIndexCtrl(int stream) const {
  if (stream < 0 || stream >= m_aIndexCtrl.GetSize()) return nullptr;
  return static_cast<CNewIndexCtrl*>(m_aIndexCtrl[stream]);
}

void CRiffIndexProvider::DeleteIndexCtrls() {
  for (INT_PTR i = 0; i < m_aIndexCtrl.GetSize(); ++i) delete m_aIndexCtrl[i];
  m_aIndexCtrl.RemoveAll();
}

// -------------------------------------------------------------------------------------------------

CLRiffGenerator::CLRiffGenerator()
    : m_pFile(nullptr),
      m_pCurrent(nullptr),
      m_llIdx1Base(0),
      m_dwIndexMode(RIFF_INDEX_NONE),
      m_bPendingAlignment(FALSE),
      m_llSplitThreshold(kRiffSplitThreshold),
      m_llRiffBase(0),
      m_bGuard(FALSE),
      m_bIdx1Written(FALSE) {
  m_aChunkStack.SetSize(0, kStackGrowBy);
  m_aIdx1.SetSize(0, kIdx1GrowBy);
}

CLRiffGenerator::~CLRiffGenerator() {
  Close();
  DeleteCurrent();
  DeleteChunkStack();
  m_aIdx1.RemoveAll();
}

// A current list is also on the stack, which owns it, so only the pointer is dropped.
void CLRiffGenerator::DeleteCurrent() {
  if (m_pCurrent && !m_pCurrent->IsList()) delete m_pCurrent;
  m_pCurrent = nullptr;
}

void CLRiffGenerator::DeleteChunkStack() {
  for (INT_PTR i = 0; i < m_aChunkStack.GetSize(); ++i) {
    if (m_aChunkStack[i] == m_pCurrent) m_pCurrent = nullptr;
    delete m_aChunkStack[i];
  }
  m_aChunkStack.RemoveAll();
}

BOOL CLRiffGenerator::Open(LPCSTR path, BOOL cached) {
  Close();
  m_pFile = new CLRiffFile;
  if (!m_pFile->Open(path, cached ? RIFF_OPEN_CACHED : RIFF_OPEN_UNCACHED)) {
    delete m_pFile;
    m_pFile = nullptr;
    return 0;
  }
  m_bPendingAlignment = FALSE;
  m_dwIndexMode = RIFF_INDEX_NONE;
  m_llRiffBase = 0;
  m_llIdx1Base = 0;
  m_bIdx1Written = FALSE;
  m_aIdx1.RemoveAll();
  return 1;
}

BOOL CLRiffGenerator::Close() {
  if (!m_pFile) return 1;
  // The controllers must still exist here, since ending the open chunk can add an entry to one of
  // them.
  CloseAllChunks();
  DeleteIndexCtrls();
  BOOL ok = m_pFile->Close();
  delete m_pFile;
  m_pFile = nullptr;
  m_aIdx1.RemoveAll();
  return ok;
}

CLRiffChunk* CLRiffGenerator::GetTopChunk() const {
  INT_PTR n = m_aChunkStack.GetSize();
  return n ? static_cast<CLRiffChunk*>(m_aChunkStack[n - 1]) : nullptr;
}

void CLRiffGenerator::CloseAllChunks() {
  EndCurrentChunk();
  while (m_aChunkStack.GetSize() > 1) PopList();
  if (m_aChunkStack.GetSize() == 1) EndFinalRiff(CLRiffChunk(kFccRiff, 0));  // no form: no 'idx1'
}

// Padding is done only when asked for, and the request stays pending if it cannot be written.
BOOL CLRiffGenerator::PadPending(LONGLONG target, ULONGLONG alignment) {
  if (!m_bPendingAlignment) return 1;
  if (!m_pFile->PadToAlignment(target, alignment)) return 0;
  m_bPendingAlignment = FALSE;
  return 1;
}

BOOL CLRiffGenerator::BeginChunk(const CLRiffChunk& templ, BOOL hasData) {
  if (!m_pFile) return 0;
  // Indexes and split heads written from here on spend the room kept for them.
  m_pFile->SetCloseReserve(0);
  // The split check measures from the file position, so the previous chunk must be complete first.
  EndCurrentChunk();
  CheckSplit(templ);

  CLRiffChunk* chunk = nullptr;
  switch (templ.m_ckid) {
    // Neither 'idx1' nor 'JUNK' becomes the current chunk; WriteChunk returns early for both.
    case kFccIdx1: return WriteIdx1();
    case kFccJunk: return 1;
    case kFccRiff:
      chunk = m_pFile->CreateChunk(templ);
      if (!chunk) return 0;
      m_aChunkStack.Add(chunk);
      break;
    case kFccList: {
      LONGLONG target = 0;
      if (templ.m_fccType == kFccMovi) {
        // A 'movi' list is aligned even if nobody asked for padding.
        m_bPendingAlignment = TRUE;
        if (templ.m_llDataStart != 0) target = templ.m_llDataStart - kMoviRequestOffset;
      }
      if (!PadPending(target, UserFiles::kSectorSize)) return 0;
      chunk = m_pFile->CreateChunk(templ);
      if (!chunk) return 0;
      m_aChunkStack.Add(chunk);
      break;
    }
    default: {
      LONGLONG target = 0;
      ULONGLONG alignment = UserFiles::kSectorSize;
      if (IsAlignedDataKind(templ.m_ckid)) {
        // From here on the file refuses a different data alignment.
        m_pFile->NoteDataChunk();
        if (hasData && m_pFile->GetDataAlignment() != 0) {
          m_bPendingAlignment = TRUE;
          target = kDataHeaderTarget;
          alignment = m_pFile->GetDataAlignment();
        }
      }
      // Stream data goes in only when what must still follow it has room on the disk as well.
      if (HasStreamDigits(templ.m_ckid)) m_pFile->SetCloseReserve(CloseReserve());
      if (!PadPending(target, alignment)) return 0;
      chunk = m_pFile->CreateChunk(templ);
      if (!chunk) return 0;
      break;
    }
  }
  m_pCurrent = chunk;
  m_pCurrent->m_nIndexEntry = -1;
  return 1;
}

// On success a plain chunk stays current, and its index entry is made when the next chunk begins
// or the chunk is ended. On failure nothing of it stays in the file.
BOOL CLRiffGenerator::WriteChunk(const CLRiffChunk& templ, const void* data, DWORD size) {
  CLRiffChunk copy(templ);
  copy.m_cksize = size;
  if (!BeginChunk(copy, size != 0)) {
    if (m_pFile) m_pFile->SetCloseReserve(0);
    return 0;
  }
  if (templ.m_ckid == kFccIdx1 || templ.m_ckid == kFccJunk) return 1;
  bool list = copy.IsList();
  // The header already holds the final size, so Ascend will neither patch it nor pad; the pad byte
  // for an odd size is written below. A list gets its size when it is popped.
  if (!list) m_pCurrent->m_dwFlags |= RIFFCHUNK_SIZEKNOWN;
  bool ok = size == 0 || (data && m_pFile->Write(data, size) == size);
  if (ok && (size & 1)) ok = m_pFile->Write(&kRiffPadByte, 1) == 1;
  m_pFile->SetCloseReserve(0);
  if (!ok) {
    // The chunk goes whole: the file ends on the last complete chunk before it.
    if (m_pCurrent->IsList()) {
      DropList();
      return 0;
    }
    m_pFile->DropTail(m_pCurrent->HeaderPosition());
    DeleteCurrent();
    return 0;
  }
  if (list) {
    AddIndexEntry(m_pCurrent);
    m_pCurrent = nullptr;  // the list stays open on the stack
  }
  return 1;
}

// Appends to the open chunk. A partial write is cut off again, so the chunk keeps only complete
// pieces.
BOOL CLRiffGenerator::WriteData(const void* data, DWORD size) {
  if (!m_pFile) return 0;
  LONGLONG at = m_pFile->GetPosition();
  if (size == 0 || (data && m_pFile->Write(data, size) == size)) return 1;
  m_pFile->DropTail(at);
  return 0;
}

void CLRiffGenerator::EndCurrentChunk() {
  // While an index is being flushed from AddIndexEntry, or a split is under way, the guard turns a
  // nested call into a no-op.
  if (!m_pCurrent || m_bGuard) return;
  m_bGuard = TRUE;
  if (m_pCurrent->IsList()) {
    // A list begun on its own stays open on the stack.
    AddIndexEntry(m_pCurrent);
    m_pCurrent = nullptr;
  } else {
    // Ascend first: an index entry may make a standard index land behind the chunk, and the
    // chunk's size must not take it in.
    m_pFile->Ascend(m_pCurrent);
    AddIndexEntry(m_pCurrent);
    delete m_pCurrent;
    m_pCurrent = nullptr;
  }
  m_bGuard = FALSE;
}

// Ends a list or chunk of the template's kind. What belongs inside a list, such as a super index
// in 'strl' or the standard indexes in 'movi', is written before PopList settles the list's size.
BOOL CLRiffGenerator::EndChunk(const CLRiffChunk& templ) {
  if (!m_pFile) return 0;
  if (templ.IsList()) {
    EndCurrentChunk();
    // The count of controllers serves as the number of the new stream, so streams are numbered in
    // the order their 'strl' lists end.
    if (templ.m_fccType == kFccStrl) CreateStreamIndex(GetIndexCtrlCount(), AVI_INDEX_OF_CHUNKS, kFccIndx, 0);
    if (templ.m_fccType == kFccMovi) NewStdIndexes();
    // Without its index the RIFF still gets its size.
    BOOL idx1 = templ.m_fccType != kFccAvi || m_llRiffBase != 0 || WriteIdx1();
    return PopList() && idx1;
  }
  if (templ.m_ckid == kFccJunk) {
    // Nothing is written yet: the padding waits for the next chunk, whose kind decides the
    // alignment.
    m_bPendingAlignment = TRUE;
    return 1;
  }
  EndCurrentChunk();
  return 1;
}

void CLRiffGenerator::DropList() {
  INT_PTR n = m_aChunkStack.GetSize();
  if (!m_pFile || n == 0) return;
  // Comes first, because the current chunk may be the very list deleted below.
  DeleteCurrent();
  CLRiffChunk* top = static_cast<CLRiffChunk*>(m_aChunkStack[n - 1]);
  m_pFile->DropTail(top->HeaderPosition());
  delete top;
  m_aChunkStack.RemoveAt(n - 1);
}

BOOL CLRiffGenerator::PopList() {
  INT_PTR n = m_aChunkStack.GetSize();
  if (n == 0) return 0;
  CLRiffChunk* top = static_cast<CLRiffChunk*>(m_aChunkStack[n - 1]);
  BOOL ok = m_pFile->Ascend(top);
  if (top->m_nIndexEntry >= 0 && top->m_nIndexEntry < m_aIdx1.GetSize()) {
    AVIINDEXENTRY& entry = m_aIdx1[top->m_nIndexEntry];
    // A 'rec ' list is entered with length 0 and completed here. With an index base of 0, a header
    // at 1000 and an end at 1500, the length is 1500 - 1000 - 8 = 492.
    entry.dwChunkLength = static_cast<DWORD>(m_pFile->GetPosition() - entry.dwChunkOffset - m_llIdx1Base - 8);
  }
  if (m_pCurrent == top) m_pCurrent = nullptr;
  delete top;
  m_aChunkStack.RemoveAt(n - 1);
  return ok;
}

// Enters a finished chunk in the indexes that are switched on. The 'idx1' table lists 'rec ' lists
// as well as chunks, with header offsets from the RIFF start; the standard indexes take only
// stream data, with data offsets from the RIFF start.
void CLRiffGenerator::AddIndexEntry(CLRiffChunk* chunk) {
  if (m_dwIndexMode == RIFF_INDEX_NONE || !chunk) return;
  DWORD flags = chunk->m_dwFlags & ~RIFFCHUNK_STATEBITS;
  FOURCC ckid = chunk->m_ckid;
  if (ckid == kFccRiff || ckid == kFccJunk) return;
  bool list = ckid == kFccList;
  if (list) {
    if (chunk->m_fccType != kFccRec) return;
    flags |= AVIIF_LIST;
    ckid = kFccRec;
  }
  if (IsStdIndexChunkId(ckid)) return;
  if (TwoccOf(ckid) == kTwoccWb || TwoccOf(ckid) == kTwoccPc) flags |= AVIIF_TWOCC;
  DWORD length = list ? 0 : chunk->m_cksize;

  if (m_dwIndexMode & RIFF_INDEX_IDX1) {
    AVIINDEXENTRY entry{ckid, flags, static_cast<DWORD>(chunk->m_llDataStart - m_llIdx1Base - 8), length};
    chunk->m_nIndexEntry = static_cast<LONG>(m_aIdx1.Add(entry));
  }
  if ((m_dwIndexMode & RIFF_INDEX_ODML) && !list && HasStreamDigits(ckid)) {
    CNewIndexCtrl* ctrl = GetIndexCtrl(DataChunkIdToStream(ckid));
    if (!ctrl) return;
    ctrl->SetChunkId(ckid);
    // Marks a chunk without the key frame flag: 1000 bytes become 0x800003E8.
    DWORD size = length | ((flags & AVIIF_KEYFRAME) ? 0 : AVISTDINDEX_DELTAFRAME);
    // The offset has 32 bits and is taken from the current RIFF, so the index's base must move
    // whenever m_llRiffBase does. A full index is replaced at once, before the next chunk.
    if (ctrl->AddEntry(static_cast<DWORD>(chunk->m_llDataStart - m_llRiffBase), size) == 1) ctrl->NewStdIndex(this);
  }
}

BOOL CLRiffGenerator::WriteIdx1() {
  if (!m_pFile) return 0;
  // Cleared first, so chunks written from here on are no longer entered in the table.
  m_dwIndexMode &= ~RIFF_INDEX_IDX1;
  BOOL ok = 1;
  if (m_aIdx1.GetSize() > 0) {
    // A 'rec ' entry at the end has no indexed chunk after it and is left out.
    if (m_aIdx1[m_aIdx1.GetUpperBound()].ckid == kFccRec) m_aIdx1.RemoveAt(m_aIdx1.GetUpperBound());
    // Taken before the padding, so a failure removes the 'JUNK' as well.
    LONGLONG start = m_pFile->GetPosition();
    ok = m_pFile->PadToAlignment(0, kIdx1Alignment);
    CLRiffChunk* chunk = ok ? m_pFile->CreateChunk(kFccIdx1, 0) : nullptr;
    ok = chunk != nullptr;
    if (ok && m_aIdx1.GetSize() > 0) {
      DWORD bytes = static_cast<DWORD>(m_aIdx1.GetSize() * sizeof(AVIINDEXENTRY));
      ok = m_pFile->Write(m_aIdx1.GetData(), bytes) == bytes;
    }
    if (ok) ok = m_pFile->Ascend(chunk);
    delete chunk;
    // A file without its index is still whole; one with half an index is not.
    if (!ok) m_pFile->DropTail(start);
    m_bIdx1Written = ok;
  }
  // Entry numbers kept in open lists are void now.
  for (INT_PTR i = 0; i < m_aChunkStack.GetSize(); ++i) static_cast<CLRiffChunk*>(m_aChunkStack[i])->m_nIndexEntry = -1;
  m_aIdx1.RemoveAll();
  return ok;
}

void CLRiffGenerator::SetIndexMode(RIFF_INDEX_MODE mode) {
  m_dwIndexMode = mode;
  // Entry offsets count from the header of the outermost open RIFF, so the mode is set once that
  // RIFF is on the stack.
  m_llIdx1Base = m_aChunkStack.GetSize() ? static_cast<CLRiffChunk*>(m_aChunkStack[0])->HeaderPosition() : 0;
}

void CLRiffGenerator::ClearIndexMode(RIFF_INDEX_MODE bits) { m_dwIndexMode &= ~bits; }

BOOL CLRiffGenerator::EndFinalRiff(const CLRiffChunk& templ) {
  if (!m_pFile) return 0;
  m_pFile->SetCloseReserve(0);
  EndCurrentChunk();
  BOOL idx1 = templ.m_fccType != kFccAvi || m_llRiffBase != 0 || WriteIdx1();
  // A cached file's length is rounded up to its alignment at close; those bytes belong to the RIFF.
  BOOL padded = m_pFile->PadToAlignment(0, m_pFile->IsCached() ? m_pFile->GetAlignment() : 0);
  return PopList() && idx1 && padded;
}

int CLRiffGenerator::CreateStreamIndex(int stream, BYTE indexType, FOURCC chunkId, BYTE subType) {
  if (!(m_dwIndexMode & RIFF_INDEX_ODML)) return -1;
  CNewIndexCtrl* ctrl = CNewIndexCtrl::Create(stream, nullptr, indexType, chunkId, subType);
  if (!ctrl) return -2;
  if (!ctrl->WriteSuperIndex(this)) {
    delete ctrl;
    return -2;
  }
  // The super index is already in the file at this point; a stream outside the range simply gets
  // no controller, and its chunks are not added to it.
  if (stream < 0 || stream >= kMaxIndexedStreams) {
    delete ctrl;
    return 0;
  }
  if (stream < m_aIndexCtrl.GetSize()) delete m_aIndexCtrl[stream];
  m_aIndexCtrl.SetAtGrow(stream, ctrl);
  return 0;
}

void CLRiffGenerator::SetIndexBaseOffsets(ULONGLONG base) {
  for (int i = GetIndexCtrlCount() - 1; i >= 0; --i)
    if (CNewIndexCtrl* ctrl = GetIndexCtrl(i)) ctrl->SetBaseOffset(base);
}

void CLRiffGenerator::NewStdIndexes() {
  for (int i = GetIndexCtrlCount() - 1; i >= 0; --i)
    if (CNewIndexCtrl* ctrl = GetIndexCtrl(i)) ctrl->NewStdIndex(this);
}

BOOL CLRiffGenerator::FlushStdIndexes() {
  BOOL ok = TRUE;
  // The flush stands before `&& ok`, so one failure does not keep the remaining streams from being
  // flushed.
  for (int i = GetIndexCtrlCount() - 1; i >= 0; --i)
    if (CNewIndexCtrl* ctrl = GetIndexCtrl(i)) ok = ctrl->FlushStdIndex(this) && ok;
  return ok;
}

// Upper bound of what the chunk adds to the file. A 1001-byte chunk that needs no alignment and no
// 'idx1' entry counts 8 + 1001 + 1 = 1010.
LONGLONG CLRiffGenerator::ChunkBytes(const CLRiffChunk& templ) const {
  LONGLONG bytes = (templ.IsList() ? kRiffListHeaderBytes : kRiffHeaderBytes) + static_cast<LONGLONG>(templ.m_cksize) +
                   (templ.m_cksize & 1);
  if (IsAlignedDataKind(templ.m_ckid) && m_pFile->GetDataAlignment() != 0)
    bytes += PadWorstCase(static_cast<LONGLONG>(m_pFile->GetDataAlignment()));
  else if (m_bPendingAlignment)
    bytes += PadWorstCase(UserFiles::kSectorSize);
  if (m_llRiffBase == 0 && (m_dwIndexMode & RIFF_INDEX_IDX1)) bytes += sizeof(AVIINDEXENTRY);
  return bytes;
}

// Upper bound of what must still fit on the disk after the next data chunk: the final padding, the
// 'idx1' table with one more entry, the heads of a possible split and the indexes not yet written.
LONGLONG CLRiffGenerator::CloseReserve() const {
  // The 'JUNK' that ends the last RIFF on the file's alignment.
  LONGLONG bytes = PadWorstCase(m_pFile->GetAlignment());
  if (m_llRiffBase == 0 && (m_dwIndexMode & RIFF_INDEX_IDX1))
    bytes += (m_aIdx1.GetSize() + 1) * static_cast<LONGLONG>(sizeof(AVIINDEXENTRY)) + kRiffHeaderBytes +
             PadWorstCase(kIdx1Alignment);
  if (m_dwIndexMode & RIFF_INDEX_ODML) bytes += kSplitHeadBytes;
  for (int i = 0; i < GetIndexCtrlCount(); ++i)
    if (CNewIndexCtrl* ctrl = GetIndexCtrl(i)) bytes += ctrl->PendingBytes();
  return bytes;
}

// Needs the previous chunk ended and the next one not begun, as the lists are closed and reopened
// at the current position.
void CLRiffGenerator::CheckSplit(const CLRiffChunk& templ) {
  if (!(m_dwIndexMode & RIFF_INDEX_ODML) || m_bGuard || !m_pFile) return;
  m_bGuard = TRUE;
  // The RIFF as it would stand with this chunk in it, and everything its end still needs.
  LONGLONG sum = m_pFile->GetPosition() - m_llRiffBase + ChunkBytes(templ);
  if (m_llRiffBase == 0 && (m_dwIndexMode & RIFF_INDEX_IDX1))
    sum += static_cast<LONGLONG>(m_aIdx1.GetSize()) * static_cast<LONGLONG>(sizeof(AVIINDEXENTRY));
  // Leaves room for the standard index that each stream may still have to write into this RIFF.
  sum += kRiffIndexReserve * GetIndexCtrlCount();
  if (sum >= m_llSplitThreshold) {
    // Also flushes the current standard indexes into the old 'movi' list and starts empty ones
    // where it can, ready for the new base.
    EndChunk(CLRiffChunk(kFccList, kFccMovi));
    EndChunk(CLRiffChunk(kFccRiff, kFccAvi));
    // Moved only after the old RIFF has ended: a base of 0 is how EndChunk recognises the first
    // RIFF, the only one that gets an 'idx1'.
    m_llRiffBase = m_pFile->GetPosition();
    m_dwIndexMode &= ~(RIFF_INDEX_IDX1 | RIFF_INDEX_ODML);
    WriteChunk(CLRiffChunk(kFccRiff, kFccAvix), nullptr, 0);
    // Done before any chunk goes into the new 'movi' list, so that its entries and their base
    // count from the same RIFF header.
    SetIndexBaseOffsets(static_cast<ULONGLONG>(m_llRiffBase));
    WriteChunk(CLRiffChunk(kFccList, kFccMovi), nullptr, 0);
    // Only the standard indexes resume; the 'idx1' table ended with the first RIFF.
    SetIndexMode(RIFF_INDEX_ODML);
  }
  m_bGuard = FALSE;
}
