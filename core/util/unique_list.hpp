#pragma once

// A list that keeps each entry once, at its first position. Whether an entry
// is held already is looked up by its key in constant time, so a list of any
// length builds in linear time.

#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tavrik_sign_core::util {

// `KeyOf` gives the text by which two entries count as the same.
template <class Entry, class KeyOf>
class UniqueList {
  public:
    explicit UniqueList(KeyOf key_of = {}) : key_of_(std::move(key_of)) {}

    // Appends the entry unless one with the same key is held already.
    void push(Entry entry) {
        if (held_.insert(key_of_(entry)).second)
            entries_.push_back(std::move(entry));
    }

    // Room for `count` entries in all, so that the list never grows step by step.
    void reserve(std::size_t count) {
        entries_.reserve(count);
        held_.reserve(count);
    }

    std::vector<Entry> release() && { return std::move(entries_); }

  private:
    KeyOf key_of_;
    std::vector<Entry> entries_;
    std::unordered_set<std::string> held_;
};

}  // namespace tavrik_sign_core::util
