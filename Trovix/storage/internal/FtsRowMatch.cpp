#include "Trovix/storage/internal/FtsRowMatch.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <span>
#include <utility>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace trovix::storage::internal {
namespace {

// The snippet's form, as the stores ask the index for it: 80 tokens, which
// the index cuts to its most, 64.
constexpr int snippetTokens = 64;
constexpr int mostFragments = 4;
constexpr std::string_view openMark = "\x02";
constexpr std::string_view closeMark = "\x03";
constexpr std::string_view ellipsis = "...";
// The most tokens whose lists a thread keeps between rows.
constexpr std::size_t keptTokens = std::size_t{1} << 16;

// The simple tokenizer's delimiters: ASCII bytes other than letters and
// digits, but not NUL; every byte from 0x80 on belongs to a word.
constexpr std::array<bool, 256> delimiters = [] {
    std::array<bool, 256> table{};
    for (int c = 1; c < 0x80; ++c)
        table[static_cast<std::size_t>(c)] = !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
    return table;
}();

constexpr unsigned char folded(unsigned char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<unsigned char>(c - 'A' + 'a') : c;
}

bool isTokenByte(unsigned char c) { return c != 0 && !delimiters[c]; }

struct Token {
    std::uint32_t begin;
    std::uint32_t end;
};

// Bit i set when byte i of the 64 at `bytes` belongs to a word.
std::uint64_t wordBytes(const unsigned char* bytes) {
#if defined(__SSE2__)
    std::uint64_t mask = 0;
    for (int part = 0; part < 4; ++part) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + part * 16));
        const __m128i digit = _mm_sub_epi8(v, _mm_set1_epi8('0'));
        const __m128i isDigit = _mm_cmpeq_epi8(_mm_min_epu8(digit, _mm_set1_epi8(9)), digit);
        const __m128i letter = _mm_sub_epi8(_mm_or_si128(v, _mm_set1_epi8(0x20)), _mm_set1_epi8('a'));
        const __m128i isLetter = _mm_cmpeq_epi8(_mm_min_epu8(letter, _mm_set1_epi8(25)), letter);
        const __m128i isNul = _mm_cmpeq_epi8(v, _mm_setzero_si128());
        // Bytes from 0x80 on have their sign bit set.
        const __m128i word = _mm_or_si128(_mm_or_si128(isDigit, isLetter), _mm_or_si128(isNul, v));
        mask |= static_cast<std::uint64_t>(static_cast<std::uint16_t>(_mm_movemask_epi8(word))) << (part * 16);
    }
    return mask;
#else
    std::uint64_t mask = 0;
    for (int i = 0; i < 64; ++i) mask |= static_cast<std::uint64_t>(!delimiters[bytes[i]]) << i;
    return mask;
#endif
}

// The words of `text`, 64 bytes at a time: a word starts where a word byte
// follows a delimiter and ends where a delimiter follows a word byte.
void tokenize(std::string_view text, std::vector<Token>& tokens) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t size = text.size();
    std::uint64_t previous = 0; // the last byte before the block was a word byte
    for (std::size_t block = 0; block < size; block += 64) {
        std::uint64_t words;
        if (size - block >= 64) {
            words = wordBytes(bytes + block);
        } else {
            std::array<unsigned char, 64> tail{};
            std::copy(bytes + block, bytes + size, tail.begin());
            // Past the end counts as a delimiter: the last word ends there.
            words = wordBytes(tail.data()) & ((std::uint64_t{1} << (size - block)) - 1);
        }
        std::uint64_t edges = words ^ ((words << 1) | previous);
        previous = words >> 63;
        while (edges) {
            const auto at = static_cast<std::uint32_t>(block + static_cast<std::size_t>(std::countr_zero(edges)));
            if (words & (edges & (~edges + 1))) tokens.push_back({at, at});
            else tokens.back().end = at;
            edges &= edges - 1;
        }
    }
    if (previous) tokens.back().end = static_cast<std::uint32_t>(size);
}

// The distinct tokens of the query (a text with and without a star count
// twice), one bit each.
struct QueryTokens {
    std::vector<std::string> texts;
    std::vector<bool> prefix;
    std::array<std::uint64_t, 256> byFirstByte{}; // the tokens starting with a folded byte

    std::optional<std::size_t> indexOf(const std::string& text, bool isPrefix) {
        for (std::size_t i = 0; i < texts.size(); ++i)
            if (texts[i] == text && prefix[i] == isPrefix) return i;
        if (texts.size() == 64) return std::nullopt;
        texts.push_back(text);
        prefix.push_back(isPrefix);
        byFirstByte[static_cast<unsigned char>(text.front())] |= std::uint64_t{1} << (texts.size() - 1);
        return texts.size() - 1;
    }

    // The bits of the query tokens that the text's token matches.
    std::uint64_t matches(std::string_view text, Token token) const {
        const auto* bytes = reinterpret_cast<const unsigned char*>(text.data()) + token.begin;
        const std::size_t length = token.end - token.begin;
        std::uint64_t candidates = byFirstByte[folded(bytes[0])];
        std::uint64_t found = 0;
        while (candidates) {
            const int bit = std::countr_zero(candidates);
            candidates &= candidates - 1;
            const std::string& query = texts[static_cast<std::size_t>(bit)];
            if (prefix[static_cast<std::size_t>(bit)] ? length < query.size() : length != query.size()) continue;
            bool same = true;
            for (std::size_t i = 1; i < query.size() && same; ++i)
                same = folded(bytes[i]) == static_cast<unsigned char>(query[i]);
            if (same) found |= std::uint64_t{1} << bit;
        }
        return found;
    }
};

// Where each phrase stands in the text: the positions of its last token.
struct PhraseHits {
    int tokenCount = 0;
    std::vector<int> positions;
};

// A phrase's walk over its hits, as the index walks a position list: the
// current hit, or none once the list ran out.
struct Cursor {
    const std::vector<int>* positions = nullptr;
    std::size_t index = 0;
    bool live = false;

    int value() const { return (*positions)[index]; }
    // Moves to the first hit at `next` or later; ends the walk when there is none.
    void advanceTo(int next) {
        if (!live) return;
        while (value() < next) {
            if (index + 1 >= positions->size()) {
                live = false;
                return;
            }
            ++index;
        }
    }
};

struct Fragment {
    int position = 0;             // its first token
    std::uint64_t covered = 0;    // the phrases it holds
    std::uint64_t highlights = 0; // its tokens to mark, from its first on
};

std::uint64_t phraseBit(std::size_t phrase) { return std::uint64_t{1} << (phrase % 64); }

// The best fragment of `length` tokens: each hit of a phrase not yet covered
// (by this fragment or `covered`) scores 1000, each further hit 1; the first
// of equal scores wins. The candidates start at token 0 and wherever a hit
// ends one. Adds the phrases with hits to `seen`.
Fragment bestFragment(const std::vector<PhraseHits>& phrases, int length, std::uint64_t covered,
                      std::uint64_t& seen) {
    std::vector<Cursor> heads(phrases.size());
    std::vector<Cursor> tails(phrases.size());
    for (std::size_t i = 0; i < phrases.size(); ++i) {
        const bool any = !phrases[i].positions.empty();
        heads[i] = tails[i] = Cursor{&phrases[i].positions, 0, any};
        if (any) seen |= phraseBit(i);
    }
    Fragment best;
    int bestScore = -1;
    for (int start = -1;;) {
        if (start < 0) {
            start = 0;
            for (auto& head : heads) head.advanceTo(length);
        } else {
            int end = 0x7FFFFFFF;
            for (const auto& head : heads)
                if (head.live && head.value() < end) end = head.value();
            if (end == 0x7FFFFFFF) break;
            start = end - length + 1;
            for (std::size_t i = 0; i < phrases.size(); ++i) {
                heads[i].advanceTo(end + 1);
                tails[i].advanceTo(start);
            }
        }
        int score = 0;
        std::uint64_t cover = 0;
        std::uint64_t highlights = 0;
        for (std::size_t i = 0; i < phrases.size(); ++i) {
            Cursor at = tails[i];
            if (!at.live) continue;
            for (int hit = at.value(); hit < start + length && hit >= start;) {
                const std::uint64_t bit = phraseBit(i);
                score += ((cover | covered) & bit) ? 1 : 1000;
                cover |= bit;
                const std::uint64_t last = std::uint64_t{1} << (hit - start);
                for (int j = 0; j < phrases[i].tokenCount; ++j) highlights |= last >> j;
                if (at.index + 1 >= at.positions->size()) break;
                hit = (*at.positions)[++at.index];
            }
        }
        if (score > bestScore) {
            best = Fragment{start, cover, highlights};
            bestScore = score;
        }
    }
    return best;
}

// Appends the text of `fragment` (`length` tokens): moved forward to centre
// its marked tokens as far as the text allows, "..." before it unless it is
// the first and starts the text (then the text before its first token),
// after it when it is the last and the text goes on, and the text after the
// last token when it reaches the end.
void appendFragment(std::string& out, std::string_view text, const std::vector<Token>& tokens, Fragment fragment,
                    int index, bool isLast, int length) {
    int position = fragment.position;
    std::uint64_t highlights = fragment.highlights;
    const int count = static_cast<int>(tokens.size());
    if (position >= count) return;
    if (highlights) {
        const int left = std::countr_zero(highlights);
        const int right = length - 1 - (63 - std::countl_zero(highlights));
        const int desired = (left - right) / 2;
        if (desired > 0) {
            const int shift = std::min(desired, count - position - length);
            if (shift > 0) {
                position += shift;
                highlights >>= shift;
            }
        }
    }
    if (position > 0 || index > 0) out += ellipsis;
    else out.append(text.substr(0, tokens[0].begin));
    std::uint32_t previousEnd = 0;
    for (int current = position; current < count; ++current) {
        if (current >= position + length) {
            if (isLast) out += ellipsis;
            return;
        }
        const Token token = tokens[static_cast<std::size_t>(current)];
        if (current > position) out.append(text.substr(previousEnd, token.begin - previousEnd));
        const bool marked = (highlights & (std::uint64_t{1} << (current - position))) != 0;
        if (marked) out += openMark;
        out.append(text.substr(token.begin, token.end - token.begin));
        if (marked) out += closeMark;
        previousEnd = token.end;
    }
    // The text ran out first: what follows the last token, up to a NUL.
    const std::string_view rest = text.substr(previousEnd);
    out.append(rest.substr(0, rest.find('\0')));
}

std::string snippetOf(std::string_view text, const std::vector<Token>& tokens, const std::vector<PhraseHits>& phrases) {
    std::array<Fragment, mostFragments> fragments{};
    int fragmentCount = 1;
    int length = snippetTokens;
    for (;; ++fragmentCount) {
        length = (snippetTokens + fragmentCount - 1) / fragmentCount;
        std::uint64_t covered = 0;
        std::uint64_t seen = 0;
        for (int i = 0; i < fragmentCount; ++i) {
            fragments[static_cast<std::size_t>(i)] = bestFragment(phrases, length, covered, seen);
            covered |= fragments[static_cast<std::size_t>(i)].covered;
        }
        if (seen == covered || fragmentCount == mostFragments) break;
    }
    std::string out;
    for (int i = 0; i < fragmentCount; ++i)
        appendFragment(out, text, tokens, fragments[static_cast<std::size_t>(i)], i, i == fragmentCount - 1, length);
    // The index hands the snippet over as a C string.
    if (const auto nul = out.find('\0'); nul != std::string::npos) out.resize(nul);
    return out;
}

} // namespace

std::optional<std::vector<MatchPhrase>> parseMatch(std::string_view match) {
    std::vector<MatchPhrase> phrases;
    QueryTokens distinct;
    bool excludeNext = false;
    bool anyIncluded = false;
    // Reads the tokens of one word or of a phrase's inside: token bytes, a
    // star right after a token, blanks only inside a phrase.
    const auto readTokens = [&](std::string_view text, bool quoted) -> std::optional<MatchPhrase> {
        MatchPhrase phrase;
        std::string current;
        for (std::size_t i = 0; i <= text.size(); ++i) {
            const char c = i < text.size() ? text[i] : ' ';
            if (isTokenByte(static_cast<unsigned char>(c))) {
                current += static_cast<char>(folded(static_cast<unsigned char>(c)));
                continue;
            }
            if (c == '*' && !current.empty()) {
                phrase.tokens.push_back(std::move(current));
                phrase.prefix.push_back(true);
                current.clear();
                if (i + 1 < text.size() && text[i + 1] != ' ') return std::nullopt;
                continue;
            }
            if (c != ' ' || (!quoted && i < text.size())) return std::nullopt;
            if (!current.empty()) {
                phrase.tokens.push_back(std::move(current));
                phrase.prefix.push_back(false);
                current.clear();
            }
        }
        // A phrase longer than a fragment marks tokens by shifts the index
        // leaves to the machine; such a query goes to the index.
        if (phrase.tokens.empty() || phrase.tokens.size() > snippetTokens) return std::nullopt;
        for (std::size_t i = 0; i < phrase.tokens.size(); ++i)
            if (!distinct.indexOf(phrase.tokens[i], phrase.prefix[i])) return std::nullopt;
        return phrase;
    };
    std::size_t at = 0;
    while (at < match.size()) {
        if (match[at] == ' ') {
            ++at;
            continue;
        }
        std::optional<MatchPhrase> phrase;
        if (match[at] == '"') {
            const std::size_t close = match.find('"', at + 1);
            if (close == std::string_view::npos) return std::nullopt;
            if (close + 1 < match.size() && match[close + 1] != ' ') return std::nullopt;
            phrase = readTokens(match.substr(at + 1, close - at - 1), true);
            at = close + 1;
        } else {
            const std::size_t end = std::min(match.find(' ', at), match.size());
            const std::string_view word = match.substr(at, end - at);
            at = end;
            if (word == "NOT") {
                if (excludeNext || !anyIncluded) return std::nullopt;
                excludeNext = true;
                continue;
            }
            if (word == "AND" || word == "OR" || word.starts_with("NEAR")) return std::nullopt;
            phrase = readTokens(word, false);
            // A bare word is one token.
            if (phrase && phrase->tokens.size() != 1) return std::nullopt;
        }
        if (!phrase) return std::nullopt;
        phrase->excluded = std::exchange(excludeNext, false);
        anyIncluded = anyIncluded || !phrase->excluded;
        phrases.push_back(std::move(*phrase));
    }
    if (excludeNext || !anyIncluded) return std::nullopt;
    return phrases;
}

std::optional<RowMatch> matchRow(std::string_view text, const std::vector<MatchPhrase>& phrases, bool withSnippet) {
    QueryTokens distinct;
    // Per phrase, its tokens' bits; the tokens were counted when parsed.
    std::vector<std::vector<std::uint64_t>> tokenBits;
    tokenBits.reserve(phrases.size());
    for (const auto& phrase : phrases) {
        auto& bits = tokenBits.emplace_back();
        for (std::size_t i = 0; i < phrase.tokens.size(); ++i) {
            const auto index = distinct.indexOf(phrase.tokens[i], phrase.prefix[i]);
            if (!index) return std::nullopt;
            bits.push_back(std::uint64_t{1} << *index);
        }
    }

    // The index read the text as a C string, up to a NUL; its snippet reads
    // all of it, a NUL being part of a word there.
    const std::string_view indexed = text.substr(0, text.find('\0'));
    thread_local std::vector<Token> tokens;
    thread_local std::vector<std::uint64_t> matched;
    tokens.clear();
    matched.clear();
    // A long text's lists are not kept for the next row.
    struct Release {
        ~Release() {
            if (tokens.capacity() <= keptTokens) return;
            std::vector<Token>().swap(tokens);
            std::vector<std::uint64_t>().swap(matched);
        }
    } release;
    tokenize(indexed, tokens);
    matched.reserve(tokens.size());
    for (const Token token : tokens) matched.push_back(distinct.matches(text, token));

    // Only the phrases that must occur take part in the snippet and the count.
    std::vector<PhraseHits> included;
    for (std::size_t p = 0; p < phrases.size(); ++p) {
        const auto& bits = tokenBits[p];
        const int length = static_cast<int>(bits.size());
        PhraseHits hits{length, {}};
        for (int at = length - 1; at < static_cast<int>(matched.size()); ++at) {
            bool whole = true;
            for (int j = 0; j < length && whole; ++j)
                whole = (matched[static_cast<std::size_t>(at - length + 1 + j)] & bits[static_cast<std::size_t>(j)]) != 0;
            if (whole) hits.positions.push_back(at);
        }
        if (phrases[p].excluded) {
            if (!hits.positions.empty()) return std::nullopt;
            continue;
        }
        if (hits.positions.empty()) return std::nullopt;
        included.push_back(std::move(hits));
    }

    RowMatch row;
    for (const auto& phrase : included) row.hits += static_cast<std::int64_t>(phrase.positions.size());
    if (withSnippet) {
        if (indexed.size() < text.size()) {
            tokens.clear();
            tokenize(text, tokens);
        }
        row.snippet = snippetOf(text, tokens, included);
    }
    return row;
}

void HeldTexts::add(std::optional<std::string_view> text) {
    const auto row = static_cast<std::uint32_t>(texts.size());
    heldBytes += sizeof(std::optional<std::string>);
    if (!text) {
        texts.emplace_back();
        return;
    }
    texts.emplace_back(std::string(*text));
    heldBytes += texts.back()->capacity();
    // The index holds the words up to a NUL.
    const std::string_view indexed = text->substr(0, text->find('\0'));
    std::vector<Token> tokens;
    tokenize(indexed, tokens);
    for (const Token token : tokens) {
        std::string word(indexed.substr(token.begin, token.end - token.begin));
        for (char& c : word) c = static_cast<char>(folded(static_cast<unsigned char>(c)));
        pending.emplace_back(std::move(word), row);
    }
}

namespace {

// The first eight bytes of a word, the first one highest, zeros after a
// shorter word: keys sort as the words (which hold no NUL) do, and words with
// different keys compare as their keys.
std::uint64_t keyOf(std::string_view word) {
    std::uint64_t key = 0;
    for (std::size_t i = 0; i < 8; ++i)
        key = (key << 8) | (i < word.size() ? static_cast<unsigned char>(word[i]) : 0u);
    return key;
}

} // namespace

void SortedWords::append(std::string_view word) {
    keys.push_back(keyOf(word));
    wordBytes += word;
    starts.push_back(static_cast<std::uint32_t>(wordBytes.size()));
}

void SortedWords::shrink() {
    wordBytes.shrink_to_fit();
    keys.shrink_to_fit();
    starts.shrink_to_fit();
}

std::size_t SortedWords::bytes() const {
    return wordBytes.size() + sizeof(std::uint64_t) * keys.size() + sizeof(std::uint32_t) * starts.size();
}

std::size_t SortedWords::firstFrom(std::string_view token) const {
    const std::uint64_t key = keyOf(token);
    auto at = static_cast<std::size_t>(std::lower_bound(keys.begin(), keys.end(), key) - keys.begin());
    while (at < keys.size() && keys[at] == key && (*this)[at] < token) ++at;
    return at;
}

std::pair<std::size_t, std::size_t> SortedWords::matching(std::string_view token, bool prefix) const {
    const std::size_t first = firstFrom(token);
    std::size_t last = first;
    while (last < size() && (prefix ? (*this)[last].starts_with(token) : (*this)[last] == token)) {
        ++last;
        if (!prefix) break;
    }
    return {first, last};
}

void HeldTexts::finish() {
    std::sort(pending.begin(), pending.end());
    pending.erase(std::unique(pending.begin(), pending.end()), pending.end());
    for (std::size_t i = 0; i < pending.size(); ++i) {
        if (i == 0 || pending[i].first != pending[i - 1].first) {
            distinct.append(pending[i].first);
            rowStarts.push_back(static_cast<std::uint32_t>(rows.size()));
        }
        rows.push_back(pending[i].second);
    }
    rowStarts.push_back(static_cast<std::uint32_t>(rows.size()));
    std::vector<std::pair<std::string, std::uint32_t>>().swap(pending);
    distinct.shrink();
    heldBytes += distinct.bytes() + sizeof(std::uint32_t) * (rowStarts.size() + rows.size());
}

void HeldTexts::rowsWithToken(const std::string& token, bool prefix, std::span<std::uint64_t> bits) const {
    std::fill(bits.begin(), bits.end(), 0);
    const auto [first, last] = distinct.matching(token, prefix);
    for (std::size_t i = first; i < last; ++i)
        for (std::uint32_t at = rowStarts[i]; at < rowStarts[i + 1]; ++at)
            bits[rows[at] / 64] |= std::uint64_t{1} << (rows[at] % 64);
}

bool HeldTexts::mayMatch(const std::vector<MatchPhrase>& phrases) const {
    for (const auto& phrase : phrases) {
        if (phrase.excluded) continue;
        for (std::size_t t = 0; t < phrase.tokens.size(); ++t) {
            const auto [first, last] = distinct.matching(phrase.tokens[t], phrase.prefix[t]);
            if (first == last) return false;
        }
    }
    return true;
}

std::vector<std::uint32_t> HeldTexts::matching(const std::vector<MatchPhrase>& phrases) const {
    const std::size_t blocks = (texts.size() + 63) / 64;
    // The bit sets of a small shard stay on the stack.
    std::array<std::uint64_t, 8> onStack[2];
    std::vector<std::uint64_t> onHeap;
    if (blocks > onStack[0].size()) onHeap.resize(2 * blocks);
    const std::span<std::uint64_t> selected(blocks > onStack[0].size() ? onHeap.data() : onStack[0].data(), blocks);
    const std::span<std::uint64_t> bits(blocks > onStack[0].size() ? onHeap.data() + blocks : onStack[1].data(), blocks);
    std::fill(selected.begin(), selected.end(), ~std::uint64_t{0});
    if (texts.size() % 64) selected.back() = (std::uint64_t{1} << (texts.size() % 64)) - 1;
    const auto none = [&] { return std::all_of(selected.begin(), selected.end(), [](std::uint64_t b) { return b == 0; }); };
    bool wholeRows = false; // a phrase of several tokens: the rows left are matched whole
    for (const auto& phrase : phrases) {
        if (phrase.tokens.size() > 1) wholeRows = true;
        if (phrase.excluded) {
            if (phrase.tokens.size() != 1) continue;
            rowsWithToken(phrase.tokens.front(), phrase.prefix.front(), bits);
            for (std::size_t b = 0; b < blocks; ++b) selected[b] &= ~bits[b];
            continue;
        }
        for (std::size_t i = 0; i < phrase.tokens.size(); ++i) {
            rowsWithToken(phrase.tokens[i], phrase.prefix[i], bits);
            for (std::size_t b = 0; b < blocks; ++b) selected[b] &= bits[b];
        }
        if (none()) return {};
    }
    std::vector<std::uint32_t> found;
    for (std::size_t b = 0; b < blocks; ++b) {
        for (std::uint64_t word = selected[b]; word; word &= word - 1) {
            const auto row = static_cast<std::uint32_t>(b * 64 + static_cast<std::size_t>(std::countr_zero(word)));
            if (!wholeRows || (texts[row] && matchRow(*texts[row], phrases, false))) found.push_back(row);
        }
    }
    return found;
}

} // namespace trovix::storage::internal
