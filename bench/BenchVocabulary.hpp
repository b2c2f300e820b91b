#pragma once
// Generated texts for the benchmarks: a vocabulary of the given words and
// real-looking words mixed from syllables, in frequency-rank order, and texts
// drawn from it with amounts and dates mixed in.

#include <cstddef>
#include <iterator>
#include <random>
#include <string>
#include <vector>

namespace bench {

/// German and English words in the order of a rank list of everyday prose
/// and mail: function words first, then the words a person searches for.
inline std::vector<std::string> proseWords() {
    return {"der",      "die",       "und",         "the",       "and",      "to",         "in",
            "ist",      "of",        "das",         "you",       "mit",      "for",        "ich",
            "sie",      "is",        "nicht",       "we",        "auf",      "on",         "es",
            "with",     "ein",       "this",        "eine",      "be",       "zu",         "please",
            "bitte",    "wir",       "den",         "are",       "rechnung", "invoice",    "vertrag",
            "contract", "kunde",     "customer",    "betrag",    "amount",   "steuer",     "tax",
            "bericht",  "report",    "projekt",     "project",   "angebot",  "offer",      "lieferung",
            "delivery", "zahlung",   "payment",     "konto",     "account",  "termin",     "meeting",
            "frist",    "deadline",  "gebühr",      "fee",       "quartal",  "quarter",    "umsatz",
            "revenue",  "kosten",    "costs",       "mahnung",   "reminder", "bestellung", "order",
            "grüße",    "regards",   "straße",      "müller",    "schmidt",  "köln",       "münchen",
            "zürich",   "übersicht", "überweisung", "kündigung", "prüfung",  "ergebnis",   "analyse",
            "Übergabe", "Änderung",  "Öffnungszeiten"};
}

/// `words` followed by syllable mixes of two to four syllables up to `size` words.
inline std::vector<std::string> syllableVocabulary(std::mt19937& random, std::vector<std::string> words,
                                                   std::size_t size) {
    const char* const syllables[] = {"ber",  "ka",     "lin", "to",   "mer",  "stein", "gar", "ten",
                                     "wald", "hof",    "ung", "keit", "lich", "an",    "ver", "ge",
                                     "ent",  "schaft", "ro",  "mi",   "sa",   "tor"};
    std::uniform_int_distribution<int> count(2, 4);
    std::uniform_int_distribution<std::size_t> pick(0, std::size(syllables) - 1);
    while (words.size() < size) {
        std::string word;
        for (int i = count(random); i > 0; --i) word += syllables[pick(random)];
        words.push_back(word);
    }
    return words;
}

/// Draws words by rank r with weight 1/(r+1) (Zipf-like) and writes texts of
/// them: `amountPercent` of the pieces are amounts ("123456,00 €"), two
/// percent dates ("7.3.2019"), the rest words; 8 percent end a sentence.
class ZipfText {
public:
    ZipfText(std::vector<std::string> words, int amountPercent)
        : vocabulary(std::move(words)), amountPercent(amountPercent) {
        std::vector<double> weights(vocabulary.size());
        for (std::size_t r = 0; r < weights.size(); ++r) weights[r] = 1.0 / static_cast<double>(r + 1);
        rank = std::discrete_distribution<std::size_t>(weights.begin(), weights.end());
    }

    const std::vector<std::string>& words() const { return vocabulary; }
    const std::string& word(std::mt19937& random) { return vocabulary[rank(random)]; }

    /// A text of at least `bytes` bytes.
    std::string text(std::mt19937& random, std::size_t bytes) {
        std::string text;
        while (text.size() < bytes) {
            const int roll = percent(random);
            if (roll < amountPercent)
                text += std::to_string(number(random)) + ",00 €";
            else if (roll < amountPercent + 2)
                text += std::to_string(1 + number(random) % 28) + "." + std::to_string(1 + number(random) % 12) +
                        ".20" + std::to_string(10 + number(random) % 15);
            else
                text += word(random);
            text += percent(random) < 8 ? ".\n" : " ";
        }
        return text;
    }

private:
    std::vector<std::string> vocabulary;
    int amountPercent;
    std::discrete_distribution<std::size_t> rank;
    std::uniform_int_distribution<int> number{1, 999999};
    std::uniform_int_distribution<int> percent{0, 99};
};

} // namespace bench
