#include "buffer.h"

#include "Vexil.h"

namespace {

constexpr ULONG kVideoBufferBytes = VIDEO_INITIAL_COUNT * VIDEO_LARGEST_BUFFER;  // 0x180000

// The status block and the header arrays start on a DWORD boundary: their state words are
// polled from user mode while the other side writes them, and a word that straddles a cache
// line would not be written at once. A layout whose buffers add up to an odd length (audio
// chunks of 0x48000 / 14 bytes, say) keeps a few bytes of padding in front.
ULONG AlignUp4(ULONG value) { return (value + 3) & ~3u; }

// Only the first client on an idle board lays the areas out anew.
bool MayMakeLayout(BoardExtension* board) { return !Vexil_HardwareRunning(board) && board->MappedClients <= 1; }

PUCHAR KernelAt(const DmaArea& area, ULONG offset) { return static_cast<PUCHAR>(area.KernelAddress) + offset; }

void AnswerVideo(const BoardExtension* board, const BufferDescriptor* descriptor, LumoBufferMap* answer) {
  const DmaArea& video = board->VideoDma;
  answer->VideoBufferCount = video.Count;
  answer->VideoBufferSize = video.BufferSize;
  answer->StreamStatus = descriptor->Video.UserAddress + AlignUp4(video.Count * video.BufferSize);
  answer->VideoHeaders = answer->StreamStatus + sizeof(LumoStreamStatus);
}

void AnswerAudio(const BoardExtension* board, const BufferDescriptor* descriptor, LumoBufferMap* answer) {
  const DmaArea& audio = board->AudioDma;
  answer->AudioChunkCount = audio.Count;
  answer->AudioChunkSize = audio.BufferSize;
  answer->AudioHeaders = descriptor->Audio.UserAddress + AlignUp4(audio.Count * audio.BufferSize);
}

// Splits `bytes` into buffers of `largest` bytes at most: size = bytes / count, and the count
// that fits with it. FALSE for a count of 0 or more than the code table can hold.
BOOLEAN Split(ULONG bytes, ULONG largest, ULONG* count, ULONG* size) {
  if (*count == 0) return FALSE;
  ULONG s = bytes / *count;
  if (s > largest) s = largest;
  if (s == 0) return FALSE;
  ULONG c = bytes / s;
  if (c > CODE_TABLE_MAX_BUFFERS) return FALSE;
  *count = c;
  *size = s;
  return TRUE;
}

}  // namespace

BOOLEAN PrepareVideoHeader(BoardExtension* board, ULONG count, BufferDescriptor* descriptor, LumoBufferMap* answer) {
  DmaArea& video = board->VideoDma;
  if (!MayMakeLayout(board)) {
    AnswerVideo(board, descriptor, answer);
    return TRUE;
  }
  LumoCodeTable* table = board->CodeTable;
  if (!table || video.Size == 0) return FALSE;
  ULONG size = 0;
  if (!Split(kVideoBufferBytes, board->LargestVideoBufferSize, &count, &size)) return FALSE;

  const ULONG statusOffset = AlignUp4(count * size);
  auto* status = reinterpret_cast<LumoStreamStatus*>(KernelAt(video, statusOffset));
  auto* headers = reinterpret_cast<LumoBufferHeader*>(status + 1);
  const ULONG physical = video.PhysicalAddress.LowPart;
  const ULONG tablePhysical = table->PhysicalAddress.LowPart;
  for (ULONG i = 0; i < count; ++i) {
    headers[i].State = LUMO_BUFFER_FREE;
    headers[i].Length = 0;
    headers[i].UserAddress = descriptor->Video.UserAddress + i * size;
    table->Fragment[i].Address = physical + i * size;
    table->Fragment[i].Size = size | CODE_FRAGMENT_LAST;
    table->FragmentAddress[i] = tablePhysical + offsetof(LumoCodeTable, Fragment) + i * sizeof(CodeFragment);
  }
  video.Count = count;
  video.BufferSize = size;
  board->VideoBufferSize = size;
  board->VideoHeaders = headers;
  board->StreamStatus = status;
  AnswerVideo(board, descriptor, answer);
  return TRUE;
}

BOOLEAN PrepareAudioHeader(BoardExtension* board, ULONG count, BufferDescriptor* descriptor, LumoBufferMap* answer) {
  DmaArea& audio = board->AudioDma;
  if (audio.Size == 0 || descriptor->Audio.UserAddress == 0) return FALSE;
  if (!MayMakeLayout(board)) {
    AnswerAudio(board, descriptor, answer);
    return TRUE;
  }
  ULONG chunk = 0;
  if (!Split(AUDIO_CHUNK_BYTES, AUDIO_LARGEST_CHUNK, &count, &chunk)) return FALSE;

  auto* headers = reinterpret_cast<LumoBufferHeader*>(KernelAt(audio, AlignUp4(count * chunk)));
  for (ULONG i = 0; i < count; ++i)
    headers[i] = LumoBufferHeader{LUMO_BUFFER_FREE, 0, 0, descriptor->Audio.UserAddress + i * chunk};
  audio.Count = count;
  audio.BufferSize = chunk;
  board->AudioHeaders = headers;
  AnswerAudio(board, descriptor, answer);
  return TRUE;
}

BOOLEAN PrepareHardwareAudioBufferList(BoardExtension*, ULONG) { return TRUE; }
