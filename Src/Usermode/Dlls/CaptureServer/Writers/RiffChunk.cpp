/*
 * Builds a chunk record that has no file position or index entry yet.
 */
#include "RiffChunk.h"

CLRiffChunk::CLRiffChunk(FOURCC ckid, FOURCC fccType, DWORD cksize, DWORD flags)
    : m_ckid(ckid), m_cksize(cksize), m_fccType(fccType), m_llDataStart(0), m_dwFlags(flags), m_nIndexEntry(-1) {}
