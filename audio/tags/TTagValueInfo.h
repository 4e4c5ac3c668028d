#pragma once
#include <cstdint>
#include <string>
#include <variant>

namespace marvok {

// The integer kinds a tag value states; equal numbers of different kinds are different values.
enum class TTagIntegerKind : std::uint8_t { tikUInt8, tikUInt16, tikInteger };

struct TTagInteger {
  TTagIntegerKind Kind = TTagIntegerKind::tikInteger;
  std::int64_t Value = 0;
  bool operator==(const TTagInteger&) const = default;
};

// One variant tag value: null, an integer of a stated kind, 8-bit text or wide (UTF-16) text.
class TTagValueInfo {
public:
  using TValue = std::variant<std::monostate, TTagInteger, std::string, std::u16string>;

  TTagValueInfo() = default;
  static TTagValueInfo UInt8(std::uint8_t v) { return TTagValueInfo(TTagInteger{TTagIntegerKind::tikUInt8, v}); }
  static TTagValueInfo UInt16(std::uint16_t v) { return TTagValueInfo(TTagInteger{TTagIntegerKind::tikUInt16, v}); }
  static TTagValueInfo Integer(std::int64_t v) { return TTagValueInfo(TTagInteger{TTagIntegerKind::tikInteger, v}); }
  static TTagValueInfo Text(std::string v) { return TTagValueInfo(std::move(v)); }
  static TTagValueInfo WideText(std::u16string v) { return TTagValueInfo(std::move(v)); }

  bool IsNull() const { return std::holds_alternative<std::monostate>(FValue); }
  const TTagInteger* AsInteger() const { return std::get_if<TTagInteger>(&FValue); }
  const std::string* AsText() const { return std::get_if<std::string>(&FValue); }
  const std::u16string* AsWideText() const { return std::get_if<std::u16string>(&FValue); }
  const TValue& Value() const { return FValue; }

  // Values compare equal only when both are null or both hold equal values of one kind.
  bool operator==(const TTagValueInfo&) const = default;

private:
  explicit TTagValueInfo(TValue value) : FValue(std::move(value)) {}
  TValue FValue;
};

}  // namespace marvok
