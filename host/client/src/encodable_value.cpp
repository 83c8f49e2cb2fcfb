/*
 * Keeps map entries in a vector in insertion order and finds keys by a linear scan with ==, so
 * each lookup costs O(n) and map equality and ordering depend on entry order. Value comparison
 * defers to the underlying variant.
 */
#include "host/client/encodable_value.h"

#include <algorithm>

namespace host {

// A key repeated in the list keeps its first position and takes its last value, because each entry
// goes through insert_or_assign.
EncodableMap::EncodableMap(
    std::initializer_list<std::pair<EncodableValue, EncodableValue>> entries) {
  entries_.reserve(entries.size());
  for (const auto& [key, value] : entries) insert_or_assign(key, value);
}


EncodableMap::const_iterator EncodableMap::find(const EncodableValue& key) const {
  return std::find_if(entries_.begin(), entries_.end(),
                      [&](const value_type& e) { return e.first == key; });
}

EncodableMap::iterator EncodableMap::find(const EncodableValue& key) {
  return std::find_if(entries_.begin(), entries_.end(),
                      [&](const value_type& e) { return e.first == key; });
}

bool EncodableMap::contains(const EncodableValue& key) const {
  return find(key) != end();
}

// A missing key is appended with a null value; the returned reference is invalidated by any later
// growth of entries_.
EncodableValue& EncodableMap::operator[](const EncodableValue& key) {
  auto it = find(key);
  if (it != end()) return it->second;
  entries_.emplace_back(key, EncodableValue());
  return entries_.back().second;
}

void EncodableMap::insert_or_assign(EncodableValue key, EncodableValue value) {
  auto it = find(key);
  if (it != end()) {
    it->second = std::move(value);
  } else {
    entries_.emplace_back(std::move(key), std::move(value));
  }
}

// Skips the duplicate check, so two entries can share one key; find then returns the first of
// them.
void EncodableMap::append_unchecked(EncodableValue key, EncodableValue value) {
  entries_.emplace_back(std::move(key), std::move(value));
}


void EncodableMap::erase(const EncodableValue& key) {
  auto it = find(key);
  if (it != end()) entries_.erase(it);
}

// Order matters: {a:1, b:2} and {b:2, a:1} compare unequal.
bool operator==(const EncodableMap& a, const EncodableMap& b) {
  return std::equal(
      a.entries_.begin(), a.entries_.end(), b.entries_.begin(), b.entries_.end(),
      [](const auto& x, const auto& y) { return x.first == y.first && x.second == y.second; });
}

bool operator<(const EncodableMap& a, const EncodableMap& b) {
  return std::lexicographical_compare(a.entries_.begin(), a.entries_.end(), b.entries_.begin(),
                                      b.entries_.end(), [](const auto& x, const auto& y) {
                                        if (x.first < y.first) return true;
                                        if (y.first < x.first) return false;
                                        return x.second < y.second;
                                      });
}

bool operator==(const EncodableValue& a, const EncodableValue& b) {
  return a.value_ == b.value_;
}
bool operator<(const EncodableValue& a, const EncodableValue& b) {
  return a.value_ < b.value_;
}

// Widens an int32 to int64; if the value holds any type other than int32 or int64, std::get throws
// std::bad_variant_access.
int64_t EncodableValue::LongValue() const {
  if (const auto* v = get_if<int32_t>()) return *v;
  return std::get<int64_t>(value_);
}

}  // namespace host
