#pragma once
// A 128-bit universally unique identifier as a plain value.
//
// Records use it as their identity: deterministic ones come from
// trovix::stableUuid, throw-away ones from Uuid::random(). The text form is the
// usual 8-4-4-4-12 groups of upper-case hexadecimal digits.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace ula {

class Uuid {
public:
    using Bytes = std::array<std::uint8_t, 16>;

    /// The nil UUID (all zero bytes).
    constexpr Uuid() = default;
    constexpr explicit Uuid(const Bytes& bytes) : data(bytes) {}

    /// A new version 4 (random) UUID from the system's secure random source.
    static Uuid random();
    /// Parses the 36-character text form (either letter case); nothing for anything else.
    static std::optional<Uuid> fromString(std::string_view text);

    const Bytes& bytes() const { return data; }
    /// "90015098-3CD2-3FB0-9696-3F7D28E17F72"
    std::string toString() const;

    friend bool operator==(const Uuid&, const Uuid&) = default;
    friend auto operator<=>(const Uuid&, const Uuid&) = default;

private:
    Bytes data{};
};

} // namespace ula

template <> struct std::hash<ula::Uuid> {
    std::size_t operator()(const ula::Uuid& u) const noexcept;
};
