/*
 * Chooses a concrete writer by file name at Open and hands later calls to it; while none is
 * attached they answer CFW_E_NOWRITER, or FALSE from IsOpen.
 */
#include "CaptureFileWriter.h"

#include <cstring>

#include "AviStreamWriter.h"
#include "MpegStreamWriter.h"

CCaptureFileWriter::CCaptureFileWriter() : m_pWriter(nullptr) {}

CCaptureFileWriter::~CCaptureFileWriter() { Close(); }

CStreamFileWriter* CCaptureFileWriter::CreateWriterFor(LPCSTR fileName) {
  if (!fileName) return nullptr;
  // The whole path is searched and ".avi" is tested first, so "C:\x.avi\a.mp2" gets the AVI
  // writer.
  if (std::strstr(fileName, ".avi")) return new CAviStreamWriter;
  if (std::strstr(fileName, ".mp2") || std::strstr(fileName, ".m2v")) return new CMpegStreamWriter;
  return nullptr;
}

LONG CCaptureFileWriter::Open(LPCSTR fileName, LONG microSecPerFrame) {
  // Has to come before the assignment, which would otherwise leak the old writer; a name without a
  // writer therefore still ends the current file.
  Close();
  m_pWriter = CreateWriterFor(fileName);
  if (!m_pWriter) return CFW_E_NOWRITER;
  // A writer whose Open failed stays attached until the next Close or Open.
  return m_pWriter->Open(fileName, microSecPerFrame);
}

LONG CCaptureFileWriter::AddStream(DWORD* streamId, DWORD twocc, BUFFERHDR* format, DWORD scale, DWORD rate) {
  if (!m_pWriter) {
    if (streamId) *streamId = 0;
    return CFW_E_NOWRITER;
  }
  return m_pWriter->AddStream(streamId, twocc, format, scale, rate);
}

LONG CCaptureFileWriter::WriteSpecial(FOURCC fcc, void* param) {
  return m_pWriter ? m_pWriter->WriteSpecial(fcc, param) : CFW_E_NOWRITER;
}

LONG CCaptureFileWriter::Write(DWORD streamId, BUFFERHDR* data) {
  return m_pWriter ? m_pWriter->Write(streamId, data) : CFW_E_NOWRITER;
}

LONG CCaptureFileWriter::Close() {
  if (!m_pWriter) return CFW_E_NOWRITER;
  LONG result = m_pWriter->Close();
  // Deleted even when its Close failed, so a second Close answers CFW_E_NOWRITER.
  delete m_pWriter;
  m_pWriter = nullptr;
  return result;
}

BOOL CCaptureFileWriter::IsOpen() { return m_pWriter ? m_pWriter->IsOpen() : FALSE; }
