#include "packed_digits.h"

#include "windows_text.h"

namespace {

// The characters of the digits 0 to 9; nothing beyond 9 is looked up here.
const char digit_table[] = "0123456789";
constexpr uint32_t DIGIT_TABLE_SIZE = 10;
constexpr char NO_DIGIT_CHARACTER = '-';

// The host keeps a packed value in the low word of the variable's slot.
uint32_t packed_value(const SourceVariable* source) { return source->value.words.low; }

double frame_of(const SourceVariable* source, Digit digit) {
  return static_cast<double>(digit_of(packed_value(source), digit));
}

}  // namespace

uint32_t low_word_of(double value) {
  // x87 truncation into 64 bits, done in registers; a value outside the
  // 64-bit range gives the integer indefinite, whose low word is 0.
  return static_cast<uint32_t>(static_cast<int64_t>(value));
}

void write_digit_text(StringElement& window, uint32_t value, Digit digit) {
  char* buffer = window.string;
  if (buffer == nullptr) return;
  uint32_t d = digit_of(value, digit);
  char character = d < DIGIT_TABLE_SIZE ? digit_table[d] : NO_DIGIT_CHARACTER;
  wsprintfA(buffer, "%c", character);
}

void write_fixed_text(StringElement& window, const char* text) {
  char* buffer = window.string;
  if (buffer == nullptr) return;
  wsprintfA(buffer, text);
}

// Exact for every 32-bit value: bit 31 set gives a double of at least 2^31.
GAUGE_ROUTINE double variable_value(SourceVariable* source) {
  return static_cast<double>(packed_value(source));
}

// The knob frames: the digit itself, 0 to 15, whether or not a bitmap exists.
GAUGE_ROUTINE double digit1_frame(SourceVariable* source) { return frame_of(source, DIGIT_1); }
GAUGE_ROUTINE double digit2_frame(SourceVariable* source) { return frame_of(source, DIGIT_2); }
GAUGE_ROUTINE double digit3_frame(SourceVariable* source) { return frame_of(source, DIGIT_3); }
GAUGE_ROUTINE double digit4_frame(SourceVariable* source) { return frame_of(source, DIGIT_4); }
