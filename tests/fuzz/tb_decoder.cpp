// libFuzzer target: mutated table files through the header decoder and the
// value decompression. Seeds are small real tables prefixed with a selector
// byte (see tests/tablebase/tb_decoder_harness.h).

#include <cstddef>
#include <cstdint>

#include "../tablebase/tb_decoder_harness.h"
#include "board/bitboard.h"
#include "board/position.h"
#include "board/psqt.h"
#include "tablebase/tbtables.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool ready = [] {
    using namespace Torvane;
    PSQT::init();
    Bitboards::init();
    Position::init();
    Tablebases::init_index_tables();
    return true;
  }();
  (void)ready;
  Torvane::TbTest::decode_table_bytes(data, size);
  return 0;
}
