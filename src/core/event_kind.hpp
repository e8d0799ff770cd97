#pragma once
// An event the host sends, with the record its payload carries: the emitter takes the payload
// only as that record, and the event catalogue describes the event from the same declaration.
#include <cstddef>
#include <string_view>

namespace vorrel::core::events {

template <class Payload>
struct Kind {
  using PayloadType = Payload;
  std::string_view name;  // as the page listens for it: the namespace, "://" and the kind
  std::string_view note;  // who sends it and when, for the reader of the generated file
};

// An event without a payload (its payload is null).
using Signal = Kind<std::nullptr_t>;

}  // namespace vorrel::core::events
