// Values that cross a binary channel.
//
// EncodableValue holds one of the standard codec's value kinds. Maps keep
// insertion order (the order a sender built them in is the order they are
// encoded and decoded in) and hold each key at most once.
//
//   EncodableValue v = EncodableMap{{"deviceId", "1-2-X"}, {"vendorId", int32_t{1}}};
//   if (const auto* map = v.get_if<EncodableMap>()) { ... }
//
// The variant is a member, not a base: deriving from std::variant makes C++20
// comparison of the recursive type ill-formed.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace host {

class EncodableValue;

using EncodableList = std::vector<EncodableValue>;

// Insertion-ordered map from EncodableValue to EncodableValue. Lookups are
// linear: channel maps are small records (the decoder indexes large ones).
class EncodableMap {
 public:
  using value_type = std::pair<EncodableValue, EncodableValue>;
  using Storage = std::vector<value_type>;
  using iterator = Storage::iterator;
  using const_iterator = Storage::const_iterator;

  EncodableMap() = default;
  EncodableMap(std::initializer_list<std::pair<EncodableValue, EncodableValue>> entries);

  [[nodiscard]] std::size_t size() const;
  [[nodiscard]] bool empty() const;
  iterator begin();
  iterator end();
  [[nodiscard]] const_iterator begin() const;
  [[nodiscard]] const_iterator end() const;

  [[nodiscard]] const_iterator find(const EncodableValue& key) const;
  iterator find(const EncodableValue& key);
  [[nodiscard]] bool contains(const EncodableValue& key) const;
  // Returns the value under `key`, inserting null at the end when absent.
  EncodableValue& operator[](const EncodableValue& key);
  // Sets `key` to `value`, keeping the key's position when it exists.
  void insert_or_assign(EncodableValue key, EncodableValue value);
  // Appends without checking for an existing key; the caller guarantees it is new.
  void append_unchecked(EncodableValue key, EncodableValue value);
  // Appends an entry of two nulls and returns it, for building in place; the
  // caller guarantees its key ends up unique.
  value_type& append_empty();
  void pop_back();
  void erase(const EncodableValue& key);
  void clear();
  void reserve(std::size_t n);

  // Entry by entry, in order.
  friend bool operator==(const EncodableMap& a, const EncodableMap& b);
  friend bool operator<(const EncodableMap& a, const EncodableMap& b);

 private:
  Storage entries_;
};

using EncodableVariant =
    std::variant<std::monostate, bool, int32_t, int64_t, double, std::string, std::vector<uint8_t>,
                 std::vector<int32_t>, std::vector<int64_t>, std::vector<double>, EncodableList,
                 EncodableMap>;

class EncodableValue {
 public:
  EncodableValue() = default;
  // Any value kind: bool, int32_t, int64_t, double, std::string, the typed
  // lists, EncodableList, EncodableMap.
  template <typename T>
  requires(!std::is_same_v<std::remove_cvref_t<T>, EncodableValue> &&
           std::is_constructible_v<EncodableVariant, T&&>) EncodableValue(T&& value)
      : value_(std::forward<T>(value)) {}
  // A string literal is a string, not a bool.
  EncodableValue(const char* s) : value_(std::string(s)) {}

  [[nodiscard]] bool IsNull() const { return std::holds_alternative<std::monostate>(value_); }
  template <typename T>
  [[nodiscard]] bool is() const {
    return std::holds_alternative<T>(value_);
  }
  template <typename T>
  [[nodiscard]] const T* get_if() const {
    return std::get_if<T>(&value_);
  }
  template <typename T>
  [[nodiscard]] T* get_if() {
    return std::get_if<T>(&value_);
  }
  // Throws std::bad_variant_access when another kind is held.
  template <typename T>
  [[nodiscard]] const T& get() const {
    return std::get<T>(value_);
  }
  template <typename T>
  [[nodiscard]] T& get() {
    return std::get<T>(value_);
  }
  // Replaces the held value with a T built in place.
  template <typename T, typename... Args>
  T& emplace(Args&&... args) {
    return value_.template emplace<T>(std::forward<Args>(args)...);
  }
  // The 32- or 64-bit integer held, widened. Precondition: one of them is held.
  [[nodiscard]] int64_t LongValue() const;

  [[nodiscard]] const EncodableVariant& variant() const { return value_; }
  [[nodiscard]] std::size_t index() const { return value_.index(); }

  friend bool operator==(const EncodableValue& a, const EncodableValue& b);
  friend bool operator<(const EncodableValue& a, const EncodableValue& b);

 private:
  EncodableVariant value_;
};

// The map's small accessors, inline now that EncodableValue is complete.
inline std::size_t EncodableMap::size() const {
  return entries_.size();
}
inline bool EncodableMap::empty() const {
  return entries_.empty();
}
inline EncodableMap::iterator EncodableMap::begin() {
  return entries_.begin();
}
inline EncodableMap::iterator EncodableMap::end() {
  return entries_.end();
}
inline EncodableMap::const_iterator EncodableMap::begin() const {
  return entries_.begin();
}
inline EncodableMap::const_iterator EncodableMap::end() const {
  return entries_.end();
}
inline void EncodableMap::clear() {
  entries_.clear();
}
inline void EncodableMap::reserve(std::size_t n) {
  entries_.reserve(n);
}
inline EncodableMap::value_type& EncodableMap::append_empty() {
  return entries_.emplace_back();
}
inline void EncodableMap::pop_back() {
  entries_.pop_back();
}

// Looks up `key` in `map` and returns the value when it holds a T, else null.
template <typename T>
const T* GetIf(const EncodableMap& map, const char* key) {
  auto it = map.find(EncodableValue(key));
  return it == map.end() ? nullptr : it->second.template get_if<T>();
}

}  // namespace host
