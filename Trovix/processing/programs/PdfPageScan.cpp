// PdfPageScan on the PDF library's core — see PdfPageScan.hpp.
//
// The text and the words are made as the library's C++ interface makes them
// for PdfDocument, so that both give the same bytes and the same boxes: the
// text device in physical layout, the page shown at 72 dpi in its crop box,
// and the words listed in reading order from the same page of text; texts
// are cut as the interface's UTF-8 conversion cuts them, and a word's right and
// bottom edges are its left and top edges plus its width and height, as the
// interface's rectangles give them.
#include "Trovix/processing/programs/PdfPageScan.hpp"

#include "UlaTools/Utf8.hpp"

#include <GlobalParams.h>
#include <Object.h>
#include <PDFDoc.h>
#include <Page.h>
#include <Stream.h>
#include <TextOutputDev.h>
#include <goo/GooString.h>

#include <cmath>
#include <set>
#include <string_view>
#include <utility>

namespace trovix::processing {
namespace {

// The text as the C++ interface's conversion to UTF-16 and back gives it: up
// to its first NUL, and only as far as it is well-formed UTF-8 (the
// conversion keeps what it converted before the first malformed sequence).
// The same answer without the conversion, which opens an iconv converter for
// every word.
std::string utf8(const char* text) {
    const std::string_view bytes(text);
    return std::string(bytes.substr(0, ula::validUtf8Prefix(bytes)));
}

void appendText(void* stream, const char* text, int length) {
    static_cast<std::string*>(stream)->append(text, static_cast<std::size_t>(length));
}

void quiet(ErrorCategory, Goffset, const char*) {}

// Keeps the core's global parameters for the whole process: the C++
// interface's documents share them, and they are built once.
void keepGlobalParameters() {
    static const GlobalParamsIniter initer(quiet);
}

// Whether an image is reachable from a page (see the header). Every object
// kept by reference is looked at once; a page whose objects go beyond the
// look's reach counts as one that can draw an image.
class ImageReach {
public:
    explicit ImageReach(XRef* xref) : xref(xref) {}

    bool fromPage(Page& page) {
        if (resources(page.getResourceDictObject()->fetch(xref))) return true;
        if (contents(page.getContents())) return true;
        const Object annotations = page.getAnnotsObject(xref);
        if (!annotations.isArray()) return false;
        for (int i = 0; i < annotations.arrayGetLength(); ++i) {
            const Object annotation = annotations.arrayGet(i, 0);
            if (!annotation.isDict()) continue;
            const Object appearances = annotation.dictLookup("AP");
            if (!appearances.isDict()) continue;
            // Each of N, R and D is a stream, or a dictionary of streams by state.
            for (int j = 0; j < appearances.dictGetLength(); ++j) {
                Ref ref = Ref::INVALID();
                const Object appearance = fetched(appearances.dictGetValNF(j), ref);
                if (appearance.isStream()) {
                    if (!seenBefore(ref) && (beyondReach() || form(appearance))) return true;
                } else if (appearance.isDict()) {
                    for (int k = 0; k < appearance.dictGetLength(); ++k) {
                        Ref stateRef = Ref::INVALID();
                        const Object state = fetched(appearance.dictGetValNF(k), stateRef);
                        if (state.isStream() && !seenBefore(stateRef) && (beyondReach() || form(state))) return true;
                    }
                }
            }
        }
        return false;
    }

private:
    static constexpr int maxDepth = 24;
    static constexpr int maxObjects = 2000;

    // `object` fetched, and its reference when it was one.
    Object fetched(const Object& object, Ref& ref) const {
        if (!object.isRef()) return object.copy();
        ref = object.getRef();
        return object.fetch(xref);
    }

    bool seenBefore(Ref ref) { return ref != Ref::INVALID() && !seen.insert(ref).second; }

    bool beyondReach() { return ++objects > maxObjects || depth > maxDepth; }

    bool resources(const Object& dict) {
        if (!dict.isDict()) return false;
        for (const char* kind : {"XObject", "Pattern", "Font", "ExtGState"}) {
            const Object entries = dict.dictLookup(kind);
            if (!entries.isDict()) continue;
            for (int i = 0; i < entries.dictGetLength(); ++i) {
                Ref ref = Ref::INVALID();
                const Object entry = fetched(entries.dictGetValNF(i), ref);
                if (seenBefore(ref)) continue;
                if (beyondReach() || resource(kind, entry)) return true;
            }
        }
        return false;
    }

    bool resource(std::string_view kind, const Object& entry) {
        if (kind == "XObject") {
            if (!entry.isStream()) return false;
            const Object subtype = entry.streamGetDict()->lookup("Subtype");
            return subtype.isName("Image") || (subtype.isName("Form") && form(entry));
        }
        // A tiling pattern is a content stream; a shading pattern draws no image.
        if (kind == "Pattern") return entry.isStream() && form(entry);
        if (kind == "Font") return entry.isDict() && entry.dictLookup("Subtype").isName("Type3");
        // An ExtGState whose soft mask a group form draws.
        if (!entry.isDict()) return false;
        const Object mask = entry.dictLookup("SMask");
        if (!mask.isDict()) return false;
        Ref groupRef = Ref::INVALID();
        const Object group = fetched(mask.dictLookupNF("G"), groupRef);
        return group.isStream() && !seenBefore(groupRef) && (beyondReach() || form(group));
    }

    // The content and the resources of a form, a tiling pattern or an
    // appearance stream.
    bool form(const Object& stream) {
        ++depth;
        Object content = stream.copy();
        const bool image = inlineImage(content) || resources(stream.streamGetDict()->lookup("Resources"));
        --depth;
        return image;
    }

    static bool contents(Object content) {
        if (content.isStream()) return inlineImage(content);
        if (!content.isArray()) return false;
        for (int i = 0; i < content.arrayGetLength(); ++i) {
            Object part = content.arrayGet(i, 0);
            if (part.isStream() && inlineImage(part)) return true;
        }
        return false;
    }

    // True when the decoded stream holds the operator BI: the two letters
    // followed by a white space, a delimiter or the stream's end. Whatever
    // stands before them (the lexer ends a number at a letter: "5BI" is a
    // number and the operator), and a word that merely ends in "BI" counts
    // too, which only costs the census.
    static bool inlineImage(Object& stream) {
        const auto separates = [](int c) {
            return c == 0 || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || c == '(' || c == ')' ||
                   c == '<' || c == '>' || c == '[' || c == ']' || c == '{' || c == '}' || c == '/' || c == '%';
        };
        stream.streamReset();
        unsigned char buffer[4096];
        int second = -1, last = -1; // the two bytes before the current one
        bool found = false;
        int read = 0;
        while (!found && (read = stream.streamGetChars(sizeof buffer, buffer)) > 0) {
            for (int i = 0; i < read && !found; ++i) {
                const int c = buffer[i];
                found = second == 'B' && last == 'I' && separates(c);
                second = last;
                last = c;
            }
        }
        if (!found) found = second == 'B' && last == 'I';
        stream.streamClose();
        return found;
    }

    XRef* xref;
    std::set<Ref> seen;
    int objects = 0;
    int depth = 0;
};

} // namespace

PdfPageScan::PdfPageScan(const std::string& path) {
    keepGlobalParameters();
    auto opened = std::make_unique<PDFDoc>(std::make_unique<GooString>(path), GooString(""), GooString(""));
    if (opened->isOk()) document = std::move(opened);
}

PdfPageScan::~PdfPageScan() = default;

std::optional<ScannedPage> PdfPageScan::scan(int index) {
    if (!document || index < 0 || index >= document->getNumPages()) return std::nullopt;
    Page* page = document->getPage(index + 1);
    if (!page) return std::nullopt;

    ScannedPage scanned;
    std::string text;
    TextOutputDev device(appendText, &text, true, 0, false, false);
    if (!device.isOk()) return std::nullopt;
    document->displayPage(&device, index + 1, 72, 72, 0, false, true, false);
    scanned.text = utf8(text.c_str());

    // Words are normalised to the displayed crop box, as PdfDocument::pageWords does.
    const PDFRectangle* box = page->getCropBox();
    double width = std::abs(box->x2 - box->x1);
    double height = std::abs(box->y2 - box->y1);
    const int rotation = page->getRotate();
    if (rotation == 90 || rotation == 270) std::swap(width, height);
    TextPage* textPage = device.takeText();
    if (width > 0 && height > 0) {
        const auto list = textPage->makeWordList(false);
        for (int i = 0; i < list->getLength(); ++i) {
            const TextWord* word = list->get(i);
            const std::unique_ptr<GooString> raw(word->getText());
            auto wordText = utf8(raw->c_str());
            if (wordText.empty()) continue;
            double xMin = 0, yMin = 0, xMax = 0, yMax = 0;
            word->getBBox(&xMin, &yMin, &xMax, &yMax);
            const double right = xMin + (xMax - xMin);
            const double bottom = yMin + (yMax - yMin);
            scanned.words.push_back({std::move(wordText), xMin / width, 1.0 - bottom / height, right / width,
                                     1.0 - yMin / height, word->getSpaceAfter(), word->getRotation() == 0});
        }
    }
    textPage->decRefCnt();

    scanned.mayDrawImages = ImageReach(document->getXRef()).fromPage(*page);
    return scanned;
}

} // namespace trovix::processing
