#include "MjpegDecoder.h"

// jpeglib.h needs size_t and FILE declared first.
#include <cstdio>
#include <csetjmp>
#include <cstring>

#include <jpeglib.h>

namespace {

constexpr int kChannels = 3;

struct Picture {
  int Width = 0;
  int Height = 0;
  std::vector<BYTE> Rgb;
};

// libjpeg reports a fatal error through error_exit, which must not return; a warning means the
// data was damaged and the picture is not what was coded.
struct ErrorTrap {
  jpeg_error_mgr Manager;
  std::jmp_buf Jump;
  int Warnings = 0;
};

void TrapExit(j_common_ptr info) { std::longjmp(reinterpret_cast<ErrorTrap*>(info->err)->Jump, 1); }

void TrapMessage(j_common_ptr info, int level) {
  if (level < 0) ++reinterpret_cast<ErrorTrap*>(info->err)->Warnings;
}

// Everything one libjpeg run touches, kept outside its frame so a longjmp loses nothing.
struct DecodeJob {
  const BYTE* Data;
  size_t Length;
  int Width;      // the frame's: a picture of another width, or higher, is not decoded
  int MaxHeight;
  Picture* Out;
  bool WrongSize = false;
  size_t Used = 0;  // bytes of the stream up to the end of this picture
  ErrorTrap Trap;
  jpeg_decompress_struct Info;
};

bool RunDecode(DecodeJob* job) {
  j_decompress_ptr info = &job->Info;
  jpeg_std_error(&job->Trap.Manager);
  job->Trap.Manager.error_exit = TrapExit;
  job->Trap.Manager.emit_message = TrapMessage;
  info->err = &job->Trap.Manager;
  if (setjmp(job->Trap.Jump)) {
    jpeg_destroy_decompress(info);
    return false;
  }
  jpeg_create_decompress(info);
  jpeg_mem_src(info, job->Data, static_cast<unsigned long>(job->Length));
  jpeg_read_header(info, TRUE);
  if (static_cast<int>(info->image_width) != job->Width || static_cast<int>(info->image_height) > job->MaxHeight) {
    job->WrongSize = true;
    jpeg_destroy_decompress(info);
    return false;
  }
  info->out_color_space = JCS_RGB;
  jpeg_start_decompress(info);
  Picture& p = *job->Out;
  p.Width = static_cast<int>(info->output_width);
  p.Height = static_cast<int>(info->output_height);
  const size_t stride = static_cast<size_t>(p.Width) * kChannels;
  p.Rgb.assign(stride * p.Height, 0);
  while (info->output_scanline < info->output_height) {
    JSAMPROW row = p.Rgb.data() + info->output_scanline * stride;
    jpeg_read_scanlines(info, &row, 1);
  }
  jpeg_finish_decompress(info);
  job->Used = job->Length - info->src->bytes_in_buffer;
  jpeg_destroy_decompress(info);
  return job->Trap.Warnings == 0;
}

MjpegDecodeResult DecodePicture(const BYTE* data, size_t length, int width, int maxHeight, Picture* out,
                                size_t* used) {
  DecodeJob job{data, length, width, maxHeight, out, false, 0, {}, {}};
  if (!RunDecode(&job)) return job.WrongSize ? MjpegDecodeResult::WrongSize : MjpegDecodeResult::Corrupt;
  *used = job.Used;
  return MjpegDecodeResult::Ok;
}

// The start of a second picture after `from`, past any fill bytes; `length` when there is none.
size_t NextPicture(const BYTE* data, size_t length, size_t from) {
  for (size_t at = from; at + 1 < length; ++at)
    if (data[at] == 0xFF && data[at + 1] == 0xD8) return at;
  return length;
}

void Weave(const Picture& field, int parity, int width, std::vector<BYTE>* rgb) {
  const size_t stride = static_cast<size_t>(width) * kChannels;
  for (int y = 0; y < field.Height; ++y)
    std::memcpy(rgb->data() + (2 * y + parity) * stride, field.Rgb.data() + y * stride, stride);
}

}  // namespace

MjpegDecodeResult DecodeMjpegFrame(const BYTE* data, size_t length, int width, int height, std::vector<BYTE>* rgb) {
  if (!data || length == 0) return MjpegDecodeResult::Corrupt;
  Picture first;
  size_t used = 0;
  MjpegDecodeResult result = DecodePicture(data, length, width, height, &first, &used);
  if (result != MjpegDecodeResult::Ok) return result;
  if (first.Height == height) {
    *rgb = std::move(first.Rgb);
    return MjpegDecodeResult::Ok;
  }
  const size_t next = NextPicture(data, length, used);
  if (first.Height * 2 != height || next >= length) return MjpegDecodeResult::WrongSize;
  Picture second;
  result = DecodePicture(data + next, length - next, width, first.Height, &second, &used);
  if (result != MjpegDecodeResult::Ok) return result;
  if (second.Height != first.Height) return MjpegDecodeResult::WrongSize;
  rgb->assign(static_cast<size_t>(width) * height * kChannels, 0);
  Weave(first, 0, width, rgb);
  Weave(second, 1, width, rgb);
  return MjpegDecodeResult::Ok;
}
