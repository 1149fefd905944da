// USER32's rows: wsprintfA, which every gauge module may import.
#include "machine/user32.h"
#include "windows/rows.h"

namespace gaugehost::windows {
namespace {

uint32_t wsprintf(Process&, Machine& m, const StackArgs& a) { return wsprintf_a(m, a); }

constexpr Row kUser32Rows[] = {
    {"USER32.dll", "wsprintfA", 2, Convention::cdecl_, wsprintf, nullptr,
     "none: output past 1,023 characters is cut and the call answers 1024"},
};

}  // namespace

std::span<const Row> user32_rows() { return kUser32Rows; }

}  // namespace gaugehost::windows
