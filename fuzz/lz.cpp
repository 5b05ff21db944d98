// LZ expansion: any file opens as compressed ("SZDD") or plain and reads back no more bytes than
// its length says, in any piece size and from any position; a broken stream fails its read.
#include <algorithm>
#include <cstring>
#include <vector>

#include "fuzz/support/fuzz_support.h"
#include "platform/lz/lz.h"

using namespace win;
using fuzz_support::Expect;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz_support::SetUp(fuzz_support::kFiles);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string path = fuzz_support::WriteInput("input.da_", data, size);
  OFSTRUCT of;
  const INT file = LZOpenFileA(path.data(), &of, OF_READ);
  if (file < 0) return 0;
  const LONG length = LZSeek(file, 0, 2);
  Expect(length >= 0, "an open file has a length");
  // The length may be any claim the file could hold; reading stops at the first failure.
  Expect(length <= 9 * static_cast<LONG>(size), "the length is within what the bytes can expand to");
  std::vector<char> buffer(4096 + 16);
  const int pieces[] = {1, 7, 4096};
  for (int piece : pieces) {
    Expect(LZSeek(file, 0, 0) == 0, "a seek to the start");
    LONG total = 0;
    for (;;) {
      std::memset(buffer.data() + piece, 0x5A, 16);
      const INT got = LZRead(file, buffer.data(), piece);
      if (got < 0) break;
      Expect(got <= piece, "a read gives no more than it was asked for");
      for (int i = 0; i < 16; ++i) Expect(buffer[piece + i] == 0x5A, "a read writes only into its piece");
      if (got == 0) break;
      total += got;
      Expect(total <= length, "reads stop at the length");
    }
    if (piece == 7 && total > 0) {
      // From the middle again, as the loader's archive members are read.
      const LONG middle = total / 2;
      Expect(LZSeek(file, middle, 0) == middle, "a seek inside what was read");
      const INT again = static_cast<INT>(std::min<LONG>(64, total - middle));
      Expect(LZRead(file, buffer.data(), again) == again, "what was read once reads again");
    }
  }
  LZClose(file);
  return 0;
}
