// A record's fields listed once, in wire order, beside its struct:
//
//     auto fields(RecordOf<TypingBroadcast> auto& v) { return field_list(v.channel_id, v.user_id, v.username); }
//
// and serialize, deserialize and wire_size for every such record, run on that list. A field is
// written and read by its type: numbers, texts, blobs, byte arrays and nested records as the
// element codecs do, a std::vector of anything but bytes as a list with the default rule. The
// markers below say what the type cannot: another list rule, an enumerated byte, an optional
// tail, a field older senders may skip, flags sharing a byte. Records whose shape depends on a
// value keep a hand-written pair beside their struct.
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/binary_io.h"

namespace quarn {

// `RecordOf<X> auto& v` is an X or a const X, so that one list serves the writer and the reader.
template <class V, class R>
concept RecordOf = std::same_as<std::remove_const_t<V>, R>;

// Fields are held by reference, markers by value.
template <class... F>
constexpr auto field_list(F&&... f) {
    return std::tuple<F...>(std::forward<F>(f)...);
}

// ---------------------------------------------------------------------------
// Markers

// A list read with a rule other than the default one.
template <class T>
struct ListField {
    T& list;
    ListRule rule;
};
template <class T>
ListField<T> with_rule(T& list, const ListRule& rule) { return {list, rule}; }

// An enumerated byte: a value at or above `limit` fails the record.
template <class T>
struct EnumField {
    T& value;
    uint8_t limit;
};
template <class T>
EnumField<T> below(T& value, uint8_t limit) { return {value, limit}; }

// Older senders may end the record before this field (nothing left: the record is whole).
template <class T>
struct TailField {
    T field;
};
template <class T>
TailField<T> tail(T&& field) { return {std::forward<T>(field)}; }

// Older senders may end the record before this fixed-width field; fewer bytes left than it
// takes are ignored, not a short read.
template <class T>
struct WholeTailField {
    T& field;
};
template <class T>
WholeTailField<T> tail_if_whole(T& field) {
    static_assert(FixedWidth<std::remove_const_t<T>>::value, "only a fixed-width field can be tested for room");
    return {field};
}

// Older senders may leave this field out while later ones follow: with fewer bytes left than
// it takes (a list: than its count takes), it is skipped and the next field is read.
template <class T>
struct ShortSkipField {
    T& field;
};
template <class T>
ShortSkipField<T> skip_if_short(T& field) { return {field}; }

// Flags sharing one byte, the first in bit 0; unknown bits are ignored.
template <class... B>
struct FlagByte {
    std::tuple<B&...> bits;
};
template <class... B>
    requires(sizeof...(B) <= 8 && (std::same_as<std::remove_const_t<B>, bool> && ...))
FlagByte<B...> flag_byte(B&... bits) {
    return {std::tie(bits...)};
}

template <class T>
struct IsByteVector : std::false_type {};
template <>
struct IsByteVector<std::vector<uint8_t>> : std::true_type {};
template <class T>
struct IsList : std::false_type {};
template <class T>
struct IsList<std::vector<T>> : std::bool_constant<!std::is_same_v<T, uint8_t>> {};

template <class T>
concept FieldRecord = requires(const T& v) { fields(v); };

// ---------------------------------------------------------------------------
// One field: its size, its writers and its reader

// A field that cannot be sized (a hand-written record without a wire_size) leaves its record
// to the plain writer.
template <class F>
    requires(!IsList<F>::value) && requires(const F& f) { wire_size(f); }
size_t field_size(const F& f) {
    return wire_size(f);
}
template <class T>
    requires(!std::is_same_v<T, uint8_t>) && (FixedWidth<T>::value || requires(const T& e) { wire_size(e); })
size_t field_size(const std::vector<T>& f) {
    return list_wire_size(f);
}
template <class T>
    requires requires(const T& l) { field_size(l); }
size_t field_size(const ListField<T>& f) {
    return list_wire_size(f.list, f.rule.width);
}
template <class T>
size_t field_size(const EnumField<T>&) { return sizeof(T); }
template <class T>
    requires requires(const T& f) { field_size(f); }
size_t field_size(const TailField<T>& f) {
    return field_size(f.field);
}
template <class T>
size_t field_size(const WholeTailField<T>&) { return sizeof(T); }
template <class T>
    requires requires(const T& f) { field_size(f); }
size_t field_size(const ShortSkipField<T>& f) {
    return field_size(f.field);
}
template <class... B>
size_t field_size(const FlagByte<B...>&) { return 1; }

template <class W, class F>
void write_field(W& w, const F& f) {
    if constexpr (IsList<F>::value)
        write_list(w, f);
    else
        write_elem(w, f);
}
template <class W, class T>
void write_field(W& w, const ListField<T>& f) {
    if constexpr (std::is_same_v<W, RawWriter>)
        write_list(w, f.list, f.rule.width);
    else
        write_list(w, f.list, f.rule);
}
template <class W, class T>
void write_field(W& w, const EnumField<T>& f) { write_elem(w, f.value); }
template <class W, class T>
void write_field(W& w, const TailField<T>& f) { write_field(w, f.field); }
template <class W, class T>
void write_field(W& w, const WholeTailField<T>& f) { write_elem(w, f.field); }
template <class W, class T>
void write_field(W& w, const ShortSkipField<T>& f) { write_field(w, f.field); }
template <class W, class... B>
void write_field(W& w, const FlagByte<B...>& f) {
    uint8_t byte = 0;
    unsigned bit = 0;
    std::apply([&](const auto&... b) { ((byte |= static_cast<uint8_t>((b ? 1u : 0u) << bit++)), ...); }, f.bits);
    w.write_u8(byte);
}

// What reading one field leaves: go on, the record ended where a tail may begin, or a failure.
enum class Step : uint8_t { Next, End, Fail };

template <class F>
Step read_field(BinaryReader& r, F& f) {
    bool ok;
    if constexpr (IsList<F>::value)
        ok = read_list(r, f);
    else
        ok = read_elem(r, f);
    return ok ? Step::Next : Step::Fail;
}
template <class T>
Step read_field(BinaryReader& r, ListField<T>& f) { return read_list(r, f.list, f.rule) ? Step::Next : Step::Fail; }
template <class T>
Step read_field(BinaryReader& r, EnumField<T>& f) { return read_enum(r, f.value, f.limit) ? Step::Next : Step::Fail; }
template <class T>
Step read_field(BinaryReader& r, TailField<T>& f) {
    if (r.at_end()) return Step::End;
    return read_field(r, f.field);
}
template <class T>
Step read_field(BinaryReader& r, WholeTailField<T>& f) {
    if (r.remaining() < sizeof(T)) return Step::End;
    return read_elem(r, f.field) ? Step::Next : Step::Fail;
}

// The bytes a field needs before it is read rather than skipped.
template <class T>
constexpr size_t kLeastBytes = sizeof(T);
template <class T>
constexpr size_t kLeastBytes<std::vector<T>> = static_cast<size_t>(kList.width);

template <class T>
Step read_field(BinaryReader& r, ShortSkipField<T>& f) {
    static_assert(FixedWidth<T>::value || IsList<T>::value, "only a number or a counted list can be skipped");
    if (r.remaining() < kLeastBytes<T>) return Step::Next;
    return read_field(r, f.field);
}
template <class... B>
Step read_field(BinaryReader& r, FlagByte<B...>& f) {
    uint8_t byte = 0;
    if (!read_elem(r, byte)) return Step::Fail;
    unsigned bit = 0;
    std::apply([&](auto&... b) { ((b = ((byte >> bit++) & 1u) != 0), ...); }, f.bits);
    return Step::Next;
}

template <class F>
concept SizableField = requires(const F& f) { field_size(f); };
template <class T>
constexpr bool kSizedFields = false;
template <class... F>
constexpr bool kSizedFields<std::tuple<F...>> = (SizableField<std::remove_cvref_t<F>> && ...);

// A record whose every field can be sized: sized first, then written raw into one resize.
template <class T>
concept SizedRecord = FieldRecord<T> && kSizedFields<decltype(fields(std::declval<const T&>()))>;

// ---------------------------------------------------------------------------
// The codec of every listed record

template <SizedRecord T>
size_t wire_size(const T& v) {
    return std::apply([](const auto&... f) { return (size_t{0} + ... + field_size(f)); }, fields(v));
}

template <SizedRecord T>
void serialize(RawWriter& w, const T& v) {
    std::apply([&w](const auto&... f) { (write_field(w, f), ...); }, fields(v));
}

template <FieldRecord T>
void serialize(BinaryWriter& w, const T& v) {
    if constexpr (SizedRecord<T>)
        write_sized(w, v);
    else
        std::apply([&w](const auto&... f) { (write_field(w, f), ...); }, fields(v));
}

template <FieldRecord T>
bool deserialize(BinaryReader& r, T& v) {
    auto list = fields(v);
    return std::apply(
        [&r](auto&... f) {
            Step step = Step::Next;
            // Stops at the first field that ends the record or fails.
            static_cast<void>((((step = read_field(r, f)) == Step::Next) && ...));
            return step != Step::Fail;
        },
        list);
}

}  // namespace quarn
