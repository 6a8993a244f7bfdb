/*
 * Exercises the PDB value types through the parser and through their own encode and decode. Text
 * cases go through TvxPdbValueParser::parse and are checked against the resulting type and printed
 * text, or against the exact error text when refused. Binary cases go through parser.decode with a
 * TvxPdbFieldTypeSpec giving the primary type, a flag and, for arrays, the element type, flag and
 * width. A successful encode leaves a byte image behind buffer()/size(), and the tests expect a
 * failed encode to leave buffer() null. The visitor test checks that accept reaches the matching
 * visit method with both context pointers passed through.
 */
#include "TvxArrayValue.h"
#include "TvxNumericValue.h"
#include "TvxPdbValueParser.h"
#include "TvxPdbValueVisitor.h"
#include "TvxRawValue.h"
#include "TvxStringValue.h"

#include <gtest/gtest.h>

namespace {

using Bytes = std::vector<uint8_t>;

// Copies the encoded image so it can be compared as a vector; call it only after an encode
// succeeded, because a failed encode leaves no buffer.
Bytes imageOf(const TvxPdbValue &a_value) {
  return Bytes(a_value.buffer(), a_value.buffer() + a_value.size());
}

}  // namespace

// Each case either parses to the listed type and prints back as listed, or is refused with exactly
// the listed error. The cases show how text is normalised: surrounding whitespace is trimmed, hex
// digits are upper-cased while the 0x prefix and an explicit sign are kept, a lone minus becomes
// -0, text after a closed string is dropped, and array separators become ", ". For the signed
// lower limit, the error prints the magnitude without its sign.
TEST(TvxPdbValueTest, TextsParseAndPrint) {
  struct Case {
    const char *text;
    int type;  // -1: refused
    const char *printed;  // or the error text
  } cases[] = {
      {"  -5\t", TvxPdbValue::TVX_VALUE_NUMERIC, "-5"},
      {"+7", TvxPdbValue::TVX_VALUE_NUMERIC, "+7"},
      {"0x1f", TvxPdbValue::TVX_VALUE_NUMERIC, "0x1F"},
      {"-0x10", TvxPdbValue::TVX_VALUE_NUMERIC, "-0x10"},
      {"18446744073709551615", TvxPdbValue::TVX_VALUE_NUMERIC, "18446744073709551615"},
      {"-", TvxPdbValue::TVX_VALUE_NUMERIC, "-0"},
      {"0", TvxPdbValue::TVX_VALUE_NUMERIC, "0"},
      {"R0aFF", TvxPdbValue::TVX_VALUE_RAW, "R0AFF"},
      {"R", TvxPdbValue::TVX_VALUE_RAW, "R"},
      {"\"a\\\"b\"", TvxPdbValue::TVX_VALUE_STRING, "\"a\"b\""},
      {"\"x\" trailing", TvxPdbValue::TVX_VALUE_STRING, "\"x\""},
      {"1, 2 ,3", TvxPdbValue::TVX_VALUE_ARRAY, "1, 2, 3"},
      {"\"a\",0x2", TvxPdbValue::TVX_VALUE_ARRAY, "\"a\", 0x2"},
      {"", -1, "Invalid, empty value"},
      {" \t ", -1, "Invalid, empty value"},
      {"1f", -1, "Alphanumeric in non hexadecimal value. Prepend '0x' to hex values."},
      {"12z", -1, "Invalid character 'z' in numeric constant."},
      {"R0aF", -1, "Failed to parse hex-binary value string: R0aF"},
      {"R0g", -1, "Failed to parse hex-binary value string: R0g"},
      {"\"open", -1, "Non-terminated string, missing end quote."},
      {"\"open\\\"", -1, "Non-terminated string, missing end quote."},
      {"- 5", -1, "Invalid 0 length numeric value."},
      {"1,,", -1, "Invalid 0 length numeric value. Failed to parse primitive value to array."},
      {"1,", -1, "Invalid 0 length numeric value. Failed to parse primitive value to array."},
      {"1, \"x", -1, "Non-terminated string, missing end quote. Failed to parse primitive value to array."},
      {"18446744073709551616", -1, "Invalid numeric value 18446744073709551616"},
      {"-9223372036854775809", -1, "Invalid numeric value 9223372036854775809"},
      {"\xC3\xA9", -1, "Invalid character '\xC3' in numeric constant."},
  };
  // A fresh parser per case, so no error text carries over from an earlier case.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    TvxPdbValueParser parser;
    std::unique_ptr<TvxPdbValue> value = parser.parse(c.text);
    // Checks success against whether the case expects a type, and prints the parser error on a
    // mismatch so an unexpected refusal shows its cause.
    ASSERT_EQ(value != nullptr, c.type >= 0) << parser.error();
    if (!value) {
      EXPECT_EQ(parser.error(), c.printed);
      continue;
    }
    EXPECT_EQ(parser.error(), "");
    EXPECT_EQ(static_cast<int>(value->type()), c.type);
    EXPECT_EQ(value->toText(), c.printed);
  }
}

// Encoding -5 in one byte gives its two's complement, 256 - 5 = 251 = 0xFB. Decoding that byte
// with flag 0 gives back -5 and re-encodes to the same byte. With flag 1 the same byte reads as
// the unsigned 251.
TEST(TvxPdbValueTest, NegativeNumberEncodesAndDecodesBack) {
  TvxPdbValueParser parser;
  auto value = parser.parse(" -5 ");
  ASSERT_TRUE(value);
  // The cast relies on " -5 " parsing to a numeric value, as the whitespace case in the first test
  // shows.
  auto &numeric = static_cast<TvxNumericValue &>(*value);
  EXPECT_EQ(numeric.sign(), TvxNumericValue::TVX_SIGN_MINUS);
  ASSERT_TRUE(value->encode(1));
  EXPECT_EQ(imageOf(*value), Bytes{0xFB});

  TvxPdbFieldTypeSpec signedByte(TvxPdbValue::TVX_VALUE_NUMERIC, 0);
  std::unique_ptr<TvxPdbValue> decoded;
  const uint8_t byte = 0xFB;
  ASSERT_TRUE(parser.decode(&byte, 1, &signedByte, decoded));
  EXPECT_EQ(decoded->toText(), "-5");
  ASSERT_TRUE(decoded->encode(1));
  EXPECT_EQ(imageOf(*decoded), Bytes{0xFB});

  TvxPdbFieldTypeSpec unsignedByte(TvxPdbValue::TVX_VALUE_NUMERIC, 1);
  ASSERT_TRUE(parser.decode(&byte, 1, &unsignedByte, decoded));
  EXPECT_EQ(decoded->toText(), "251");
}

// Encoding writes the low bytes little-endian. Byte i of 0x1122334455667788 is 0x88 - 0x11*i, so
// width 2 gives 88 77 and width 8 gives 88 down to 11. Narrow widths truncate without complaint,
// but width 3 is refused, and so is a 3-byte decode.
TEST(TvxPdbValueTest, NumericWidthsAndComparisons) {
  TvxNumericValue value(0x1122334455667788, TvxNumericValue::TVX_SIGN_NONE, 16);
  for (uint32_t width : {1u, 2u, 4u, 8u}) {
    ASSERT_TRUE(value.encode(width));
    Bytes expected;
    for (uint32_t i = 0; i < width; ++i) expected.push_back(static_cast<uint8_t>(0x88 - 0x11 * i));
    EXPECT_EQ(imageOf(value), expected);
  }
  EXPECT_FALSE(value.encode(3));
  EXPECT_EQ(value.buffer(), nullptr);
  EXPECT_FALSE(value.decode(reinterpret_cast<const uint8_t *>("abc"), 3));

  // With the minus flag, the value fails both unsigned bounds and sorts below 0 in signed
  // comparisons. The unsigned-only 2^64-1 passes the unsigned bounds but fails both signed bounds
  // against 0, so it counts as outside the signed range. The small value 7 compares normally at
  // both edges.
  TvxNumericValue minusOne(~uint64_t{0}, TvxNumericValue::TVX_SIGN_MINUS, 10);
  EXPECT_FALSE(minusOne.lessEqualUnsigned(100));
  EXPECT_FALSE(minusOne.greaterEqualUnsigned(0));
  EXPECT_TRUE(minusOne.lessEqualSigned(0));
  EXPECT_FALSE(minusOne.greaterEqualSigned(0));
  TvxNumericValue huge(~uint64_t{0}, TvxNumericValue::TVX_SIGN_NONE, 10);  // 2^64-1, no minus
  EXPECT_TRUE(huge.lessEqualUnsigned(~uint64_t{0}));
  EXPECT_TRUE(huge.greaterEqualUnsigned(5));
  EXPECT_FALSE(huge.lessEqualSigned(0));
  EXPECT_FALSE(huge.greaterEqualSigned(0));
  TvxNumericValue seven(7, TvxNumericValue::TVX_SIGN_NONE, 10);
  EXPECT_TRUE(seven.lessEqualSigned(7));
  EXPECT_FALSE(seven.greaterEqualSigned(8));
}

// Flag 0 stores the UTF-8 bytes and flag 1 stores UTF-16LE code units. The field must hold every
// unit, no terminator is needed when the text fills it exactly, and spare bytes are zero-filled.
// For example, é (U+00E9) becomes E9 00 and z becomes 7A 00, which fits width 6 but not width 3.
// The byte 0xFF is not valid UTF-8, so encoding it fails at any width.
TEST(TvxPdbValueTest, StringsInUtf8AndUtf16Fields) {
  TvxStringValue exact("abcd");
  ASSERT_TRUE(exact.encode(4));
  EXPECT_EQ(imageOf(exact), (Bytes{'a', 'b', 'c', 'd'}));  // no terminator
  ASSERT_TRUE(exact.encode(6));
  EXPECT_EQ(imageOf(exact), (Bytes{'a', 'b', 'c', 'd', 0, 0}));
  EXPECT_FALSE(exact.encode(3));
  EXPECT_EQ(exact.buffer(), nullptr);

  TvxStringValue wide("\xC3\xA9z", 1);  // é z
  ASSERT_TRUE(wide.encode(6));
  EXPECT_EQ(imageOf(wide), (Bytes{0xE9, 0, 'z', 0, 0, 0}));
  EXPECT_FALSE(wide.encode(3));
  TvxStringValue invalid("\xFF", 1);
  EXPECT_FALSE(invalid.encode(8));

  TvxPdbValueParser parser;
  std::unique_ptr<TvxPdbValue> decoded;
  TvxPdbFieldTypeSpec utf16(TvxPdbValue::TVX_VALUE_STRING, 1);
  const uint8_t wideBytes[] = {0xE9, 0, 'z', 0, 0, 0};
  ASSERT_TRUE(parser.decode(wideBytes, sizeof wideBytes, &utf16, decoded));
  EXPECT_EQ(decoded->toText(), "\"\xC3\xA9z\"");
  // Read little-endian, the first unit is 0xD800, a high surrogate followed by 'a' instead of a
  // low surrogate, so the UTF-16 conversion fails.
  const uint8_t loneSurrogate[] = {0x00, 0xD8, 'a', 0};
  EXPECT_FALSE(parser.decode(loneSurrogate, sizeof loneSurrogate, &utf16, decoded));
  EXPECT_EQ(parser.error(), "Unable to parse PDB string value");
  EXPECT_NE(decoded, nullptr);  // handed over together with the failure

  TvxPdbFieldTypeSpec utf8(TvxPdbValue::TVX_VALUE_STRING, 0);
  // A UTF-8 field ends at its first NUL, so the 'x' after it is not part of the text.
  const uint8_t text[] = {'h', 'i', 0, 'x'};
  ASSERT_TRUE(parser.decode(text, sizeof text, &utf8, decoded));
  EXPECT_EQ(decoded->toText(), "\"hi\"");
  ASSERT_TRUE(parser.decode(text, 2, &utf8, decoded));  // no NUL: the whole field
  EXPECT_EQ(decoded->toText(), "\"hi\"");
}

// Array encode copies the elements' own encoded images in order and pads the rest with zeros. With
// two 2-byte elements and width 8, the first 4 bytes are the elements and the remaining 4 are two
// element widths of zeros.
TEST(TvxPdbValueTest, ArraysEncodeAndDecode) {
  TvxArrayValue array;
  EXPECT_FALSE(array.add(nullptr));
  for (uint64_t v : {1u, 2u}) {
    auto element = std::make_unique<TvxNumericValue>(v, TvxNumericValue::TVX_SIGN_NONE, 10);
    ASSERT_TRUE(element->encode(2));
    array.add(std::move(element));
  }
  EXPECT_FALSE(array.encode(7));  // remainder of 3 is no whole element
  EXPECT_EQ(array.buffer(), nullptr);
  ASSERT_TRUE(array.encode(8));
  EXPECT_EQ(imageOf(array), (Bytes{1, 0, 2, 0, 0, 0, 0, 0}));
  EXPECT_EQ(array.elements()[0]->buffer(), nullptr);  // taken over
  EXPECT_FALSE(array.encode(8));                       // elements no longer encoded

  TvxPdbValueParser parser;
  std::unique_ptr<TvxPdbValue> decoded;
  const uint8_t bytes[] = {1, 0, 0xFF, 0xFF, 3};
  // The spec reads as array of 2, numeric elements with flag 0, each 2 bytes wide. Decoding 4
  // bytes gives 01 00 = 1 and FF FF = -1. With 5 bytes, after two items 1 byte remains, which is
  // less than the width, so the error names item 2 with 1 of 5 bytes available.
  TvxPdbFieldTypeSpec shorts(TvxPdbValue::TVX_VALUE_ARRAY, 2, TvxPdbValue::TVX_VALUE_NUMERIC, 0, 2);
  ASSERT_TRUE(parser.decode(bytes, 4, &shorts, decoded));
  EXPECT_EQ(decoded->toText(), "1, -1");
  EXPECT_FALSE(parser.decode(bytes, 5, &shorts, decoded));
  EXPECT_EQ(parser.error(), "Input data too small for item 2 of 2 array elements. Available 1 of 5 bytes");
  // A declared count of 0 allows only a single element covering the whole input; 4 bytes at width
  // 2 are refused at item 0.
  TvxPdbFieldTypeSpec single(TvxPdbValue::TVX_VALUE_ARRAY, 0, TvxPdbValue::TVX_VALUE_NUMERIC, 0, 2);
  EXPECT_FALSE(parser.decode(bytes, 4, &single, decoded));
  EXPECT_EQ(parser.error(), "Unable to parse item 0 of 0 array elements");
  // A 3-byte numeric element is refused by the numeric decode itself, the same width that direct
  // encode refuses above.
  TvxPdbFieldTypeSpec odd(TvxPdbValue::TVX_VALUE_ARRAY, 1, TvxPdbValue::TVX_VALUE_NUMERIC, 0, 3);
  EXPECT_FALSE(parser.decode(bytes, 3, &odd, decoded));
  EXPECT_EQ(parser.error(), "Unable to parse item 0 of 1 array elements");
  TvxPdbFieldTypeSpec zeroWidth(TvxPdbValue::TVX_VALUE_ARRAY, 1, TvxPdbValue::TVX_VALUE_NUMERIC, 0, 0);
  EXPECT_FALSE(parser.decode(bytes, 3, &zeroWidth, decoded));  // no endless loop
}

// Each case trips one check of the parser's decode in turn: a raw value of zero length, no type
// object or a type object without primary information, an unknown type number, an array without
// element information, an array of raw elements, and a numeric field of width 3. Afterwards a
// 3-byte raw decode prints as R plus upper-case hex pairs and encodes at its own width of 3 but
// not at width 2.
TEST(TvxPdbValueTest, DecodeRefusals) {
  struct NoType : TvxPdbFieldType {
    bool primaryType(uint32_t &, uint32_t &) const override { return false; }
    bool secondaryType(uint32_t &, uint32_t &, uint32_t &) const override { return false; }
  } noType;
  TvxPdbFieldTypeSpec raw(TvxPdbValue::TVX_VALUE_RAW, 0);
  TvxPdbFieldTypeSpec unknown(7, 0);
  TvxPdbFieldTypeSpec arrayWithoutElements(TvxPdbValue::TVX_VALUE_ARRAY, 1);
  TvxPdbFieldTypeSpec arrayOfRaw(TvxPdbValue::TVX_VALUE_ARRAY, 1, TvxPdbValue::TVX_VALUE_RAW, 0, 1);
  TvxPdbFieldTypeSpec numeric(TvxPdbValue::TVX_VALUE_NUMERIC, 1);
  struct Case {
    const TvxPdbFieldType *type;
    uint32_t length;
    const char *error;
  } cases[] = {
      {&raw, 0, "0 length binary value"},
      {nullptr, 1, "No primary PDB field type information"},
      {&noType, 1, "No primary PDB field type information"},
      {&unknown, 1, "Unknown PDB Value Syntax type"},
      {&arrayWithoutElements, 1, "No secondary PDB field type information"},
      {&arrayOfRaw, 1, "Unsupported PDB value child type of array"},
      {&numeric, 3, "Unable to parse PDB numeric value"},
  };
  const uint8_t bytes[] = {1, 2, 3};
  for (const Case &c : cases) {
    TvxPdbValueParser parser;
    std::unique_ptr<TvxPdbValue> value;
    EXPECT_FALSE(parser.decode(bytes, c.length, c.type, value));
    EXPECT_EQ(parser.error(), c.error);
  }
  TvxPdbValueParser parser;
  std::unique_ptr<TvxPdbValue> value;
  ASSERT_TRUE(parser.decode(bytes, 3, &raw, value));
  EXPECT_EQ(value->toText(), "R010203");
  EXPECT_TRUE(value->encode(3));
  EXPECT_FALSE(value->encode(2));
}

// note appends the kind followed by " " when the first context pointer is the recorder and the
// second is null, and "? " otherwise. Any wrong dispatch or altered pointer therefore shows up in
// the recorded string.
TEST(TvxPdbValueTest, VisitorSeesEachKind) {
  struct Recorder : TvxPdbValueVisitor {
    std::string seen;
    void visitRaw(TvxRawValue &, void *a, void *b) override { note("raw", a, b); }
    void visitString(TvxStringValue &, void *a, void *b) override { note("string", a, b); }
    void visitNumeric(TvxNumericValue &, void *a, void *b) override { note("numeric", a, b); }
    void visitArray(TvxArrayValue &, void *a, void *b) override { note("array", a, b); }
    void note(const char *a_kind, void *a_first, void *a_second) {
      seen += std::string(a_kind) + (a_first == this && a_second == nullptr ? " " : "? ");
    }
  } recorder;
  TvxRawValue raw;
  TvxStringValue text("x");
  TvxNumericValue number(1, 0, 10);
  TvxArrayValue array;
  for (TvxPdbValue *value : std::initializer_list<TvxPdbValue *>{&raw, &text, &number, &array})
    value->accept(recorder, &recorder, nullptr);
  EXPECT_EQ(recorder.seen, "raw string numeric array ");
}
