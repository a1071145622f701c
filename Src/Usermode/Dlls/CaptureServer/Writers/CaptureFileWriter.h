// The writer front the capture server holds: it picks the concrete writer by the file name when
// a file is opened and forwards every operation to it.
#pragma once

#include "StreamFileWriter.h"

class CCaptureFileWriter : public CStreamFileWriter {
 public:
  CCaptureFileWriter();
  ~CCaptureFileWriter() override;

  LONG AddStream(DWORD* streamId, DWORD twocc, BUFFERHDR* format, DWORD scale, DWORD rate) override;
  // ".avi" anywhere in the name (case-sensitive) makes an AVI writer, else ".mp2" or ".m2v" an
  // MPEG writer, else none (CFW_E_NOWRITER). The current file is finished first.
  LONG Open(LPCSTR fileName, LONG microSecPerFrame) override;
  LONG WriteSpecial(FOURCC fcc, void* param) override;
  LONG Write(DWORD streamId, BUFFERHDR* data) override;
  // Finishes the file and drops the concrete writer.
  LONG Close() override;
  BOOL IsOpen() override;

  CStreamFileWriter* GetWriter() const { return m_pWriter; }

 private:
  static CStreamFileWriter* CreateWriterFor(LPCSTR fileName);

  CStreamFileWriter* m_pWriter;  // owned, NULL when none
};
