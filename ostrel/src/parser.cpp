// Input handling: encoding detection and decoding, the text buffer that
// carries partial tokens from one parse call to the next, positions, errors,
// and the parser's side of the DTD reader.

#include "parser.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <iterator>
#include <optional>
#include <string>

#include "scan.h"

namespace ostrel {

namespace {

// A partial token at least this long is read again only once the buffer
// has doubled.
constexpr size_t kLongPartialToken = 4096;
// The text buffer's size when it first has to keep a partial token.
constexpr size_t kInitialTextBuffer = 16384;
// Input bytes decoded at a time.
constexpr size_t kDecodeBlock = 64 * 1024;
// UTF-8 bytes that one input byte decodes to, at most, in all but a few
// encodings.
constexpr size_t kMaxUtf8PerInputByte = 4;
// Where a lent buffer starts: on a cache line. read(2) copies into it
// markedly slower on some CPUs when it starts a few bytes past a page
// boundary, as one does in a block that malloc maps on its own (16 bytes past).
constexpr size_t kLentAlignment = 64;

// Bytes from p to the next multiple of kLentAlignment.
size_t bytesToAlignment(const void* p) {
  return static_cast<size_t>(-reinterpret_cast<uintptr_t>(p) & (kLentAlignment - 1));
}

// What the start of an EBCDIC entity says of its encoding when read in one
// code page: more bytes are needed to know, or it starts with a declaration
// (whole, not necessarily well-formed) that names a known encoding, or not.
struct NamedDeclaration {
  enum class Kind { NeedMore, Ended };
  Kind kind;
  std::optional<NamedEncoding> named;
};

bool isDeclarationCharacter(unsigned char c) { return (c >= 0x20 && c < 0x7F) || isSpace(c); }

// The encoding name that the declaration text [p, end), between "<?xml" and
// "?>", gives after "encoding" and "=" in quotes; empty when there is none.
std::string_view encodingNameIn(const char* p, const char* end) {
  const std::string_view text(p, static_cast<size_t>(end - p));
  const size_t keyword = text.find("encoding");
  if (keyword == std::string_view::npos) return {};
  const char* q = skipSpace(p + keyword + std::string_view("encoding").size(), end);
  if (q == end || *q != '=') return {};
  q = skipSpace(q + 1, end);
  if (q == end || (*q != '"' && *q != '\'')) return {};
  const char* nameBegin = q + 1;
  const char* nameEnd = std::find(nameBegin, end, *q);
  if (nameEnd == end) return {};
  return {nameBegin, static_cast<size_t>(nameEnd - nameBegin)};
}

// Whether text, six characters, starts an XML declaration.
bool isDeclarationStart(std::string_view text) {
  return text.starts_with("<?xml") && isSpace(static_cast<unsigned char>(text[5]));
}

// [in, in + n) read in `page`, as far as a declaration can reach.
NamedDeclaration declarationIn(const NamedEncoding& page, const unsigned char* in, size_t n,
                               bool final) {
  constexpr size_t kStart = 6;  // "<?xml" and a space
  const SingleByteTable* table = singleByteTable(page);
  std::string text;
  bool ended = final || !table;
  for (size_t i = 0; table && i < n && !text.ends_with("?>"); ++i) {
    const SingleByteTable::Entry& entry = table->entries[in[i]];
    const auto c = static_cast<unsigned char>(entry.utf8[0]);
    // A character that no declaration holds ends what may be one.
    if (entry.length != 1 || !isDeclarationCharacter(c)) {
      ended = true;
      break;
    }
    text += static_cast<char>(c);
    if (text.size() == kStart && !isDeclarationStart(text)) break;
  }
  if (text.size() >= kStart && !isDeclarationStart(text)) {
    return {NamedDeclaration::Kind::Ended, std::nullopt};
  }
  if (text.size() > kStart && text.ends_with("?>")) {
    const char* declarationEnd = text.data() + text.size() - 2;
    return {NamedDeclaration::Kind::Ended,
            lookupEncoding(encodingNameIn(text.data() + kStart - 1, declarationEnd))};
  }
  return {ended ? NamedDeclaration::Kind::Ended : NamedDeclaration::Kind::NeedMore, std::nullopt};
}

}  // namespace

Parser::Parser(const char* encoding, bool namespaces, char separator)
    : dtd_(&ownDtd_.emplace()), namespaces_(namespaces), separator_(separator) {
  if (encoding) {
    forcedEncoding_ = encoding;
    hasForcedEncoding_ = true;
  }
  if (namespaces_) nsScope_ = std::make_unique<NamespaceScope>(separator_);
  // Every document has an element: the stack takes its first block at once.
  elements_.reserve(kFirstElementDepth);
  constructed_ = true;
}

Parser::Parser(Parser& parent, const char* context, const char* encoding)
    : handlers(parent.handlers),
      maxTokenSize(parent.maxTokenSize),
      paramEntityParsing(parent.paramEntityParsing),
      userData_(parent.userData_),
      parserAsHandlerArg_(parent.parserAsHandlerArg_),
      kind_(context ? EntityKind::ExternalParsed : EntityKind::ExternalDtd),
      parent_(&parent),
      entityDepth_(parent.entityDepth_ + 1),
      dtd_(parent.dtd_),
      namespaces_(parent.namespaces_),
      separator_(parent.separator_),
      xmlVersion_(parent.xmlVersion_) {
  inputCountsAsProduced_ = parent.nextReadRepeats_;
  if (encoding) {
    forcedEncoding_ = encoding;
    hasForcedEncoding_ = true;
  }
  if (namespaces_ && context) {
    nsScope_ = std::make_unique<NamespaceScope>(separator_);
    if (!nsScope_->restore(context)) return;
  }
  if (!context) {
    captureTarget_ = parent.pendingCapture_;
    parent.pendingCapture_ = nullptr;
  }
  constructed_ = true;
}

Parser::~Parser() = default;

void Parser::setBase(const char* base) {
  hasBase_ = base != nullptr;
  base_ = hasBase_ ? base : "";
}

// --- Errors and positions --------------------------------------------------

bool Parser::fail(XML_Error code, const char* at) {
  if (error_ != XML_ERROR_NONE) return false;
  if (inEntity()) at = entityRefAt_;
  errorPos_ = positionOf(at);
  error_ = code;
  frames_.clear();
  endEvent();
  return false;
}

TextPosition Parser::positionOf(const char* at) {
  if (!at || at < windowBegin_ || at > windowEnd_) return windowPos_;
  if (!posAt_ || at < posAt_) {
    pos_ = windowPos_;
    posAt_ = windowBegin_;
  }
  if (!positionMarks_.empty()) {
    // Walk from the last mark at or before at, over text that is still there.
    const auto next =
        std::upper_bound(positionMarks_.begin(), positionMarks_.end(), at,
                         [](const char* p, const PositionMark& mark) { return p < mark.at; });
    if (next != positionMarks_.begin() && std::prev(next)->at > posAt_) {
      pos_ = std::prev(next)->pos;
      posAt_ = std::prev(next)->at;
    }
  }
  advancePosition(pos_, posAt_, at, inputLength(posAt_, at));
  posAt_ = at;
  return pos_;
}

// Input bytes that gave the text [begin, end) of the window.
uint64_t Parser::inputLength(const char* begin, const char* end) const {
  const auto n = static_cast<size_t>(end - begin);
  if (!transcoding_) return n;
  // Widths are known for the decoded input only, not for text that another
  // entity's parser handed over.
  const bool decoded = begin >= buf_.data() && end <= buf_.data() + bufEnd_;
  if (!transcoder_.recordsWidths() || !decoded) return transcoder_.inputLength(begin, n);
  const uint8_t* w = widths_.data() + (begin - buf_.data());
  return sumWidths(w, n);
}

// Keeps the position of at, in the window, so that the text before it may
// be released.
void Parser::markPosition(const char* at) { positionMarks_.push_back({at, positionOf(at)}); }

void Parser::finishPosition(const char* consumed) {
  windowPos_ = positionOf(consumed);
  windowBegin_ = windowEnd_ = posAt_ = nullptr;
}

uint64_t Parser::currentLine() {
  if (error_ != XML_ERROR_NONE) return errorPos_.line;
  if (event_.at) return positionOf(event_.at).line;
  return windowPos_.line;
}

uint64_t Parser::currentColumn() {
  if (error_ != XML_ERROR_NONE) return errorPos_.column;
  if (event_.at) return positionOf(event_.at).column;
  return windowPos_.column;
}

int64_t Parser::currentByteIndex() {
  if (error_ != XML_ERROR_NONE) return static_cast<int64_t>(errorPos_.inputOffset);
  if (event_.at) return static_cast<int64_t>(positionOf(event_.at).inputOffset);
  return static_cast<int64_t>(windowPos_.inputOffset);
}

int Parser::currentByteCount() {
  if (error_ != XML_ERROR_NONE || !event_.at || !event_.end) return 0;
  const uint64_t bytes = inputLength(event_.at, event_.end);
  return static_cast<int>(std::min<uint64_t>(bytes, INT_MAX));
}

void Parser::defaultCurrent() {
  if (event_.at && event_.end && handlers.defaultHandler) passToDefault(event_.at, event_.end);
}

// --- Parse calls -------------------------------------------------------------

XML_Status Parser::parse(const char* data, size_t len, bool final) {
  if (error_ != XML_ERROR_NONE) return XML_STATUS_ERROR;
  if (finished_) {
    error_ = XML_ERROR_FINISHED;
    return XML_STATUS_ERROR;
  }
  const XML_Status status = feed(data, len, final);
  if (status == XML_STATUS_OK && final) finished_ = true;
  return status;
}

void* Parser::getBuffer(size_t len) {
  if (error_ != XML_ERROR_NONE || finished_) return nullptr;
  if (!detected_ || transcoding_) {
    // Bytes that still have to be detected or decoded go to a staging area,
    // which the caller fills: it is not cleared first.
    staging_.resizeForOverwrite(len + kLentAlignment - 1);
    stagingStart_ = bytesToAlignment(staging_.data());
    lentStaging_ = true;
    return staging_.data() + stagingStart_;
  }
  lentStaging_ = false;
  // The text held moves to the front when the room after it is short, and to
  // start the lent bytes on a cache line when it is no longer than they are,
  // which keeps the cost of the moves below that of reading the input.
  const size_t pending = bufEnd_ - bufBegin_;
  if (buf_.size() - bufEnd_ < len ||
      (pending <= len && bytesToAlignment(buf_.data() + bufEnd_) != 0)) {
    buf_.reserve(pending + len + kLentAlignment - 1);
    const size_t front = bytesToAlignment(buf_.data() + pending);
    if (front != bufBegin_) std::memmove(buf_.data() + front, buf_.data() + bufBegin_, pending);
    bufBegin_ = front;
    bufEnd_ = front + pending;
  }
  return buf_.data() + bufEnd_;
}

XML_Status Parser::parseBuffer(size_t len, bool final) {
  if (error_ != XML_ERROR_NONE) return XML_STATUS_ERROR;
  if (finished_) {
    error_ = XML_ERROR_FINISHED;
    return XML_STATUS_ERROR;
  }
  if (lentStaging_) {
    if (len > staging_.size() - stagingStart_) {
      error_ = XML_ERROR_INVALID_ARGUMENT;
      return XML_STATUS_ERROR;
    }
    return parse(staging_.data() + stagingStart_, len, final);
  }
  if (len > buf_.size() - bufEnd_) {
    error_ = XML_ERROR_INVALID_ARGUMENT;
    return XML_STATUS_ERROR;
  }
  bufEnd_ += len;
  const XML_Status status = feedBuffered(final);
  if (status == XML_STATUS_OK && final) finished_ = true;
  return status;
}

XML_Status Parser::feed(const char* data, size_t len, bool final) {
  if (!detected_) {
    // The first four bytes decide the encoding family; fewer wait in raw_.
    // Mostly the first call has them all, and none are held.
    constexpr size_t kHead = 4;
    const size_t held = raw_.size();
    const size_t headLength = std::min(kHead, held + len);
    unsigned char copied[kHead];
    const unsigned char* head = reinterpret_cast<const unsigned char*>(data);
    if (held > 0) {
      for (size_t i = 0; i < headLength; ++i) {
        copied[i] = i < held ? raw_[i] : static_cast<unsigned char>(data[i - held]);
      }
      head = copied;
    }
    size_t bom = 0;
    if (!detect(head, headLength, final, &bom)) {
      if (error_ != XML_ERROR_NONE) return XML_STATUS_ERROR;
      raw_.insert(raw_.end(), reinterpret_cast<const unsigned char*>(data),
                  reinterpret_cast<const unsigned char*>(data) + len);
      return XML_STATUS_OK;
    }
    // An EBCDIC entity's first bytes stay where they are, for the choice of
    // its code page.
    if (choosingPage_) return feedChoosingPage(data, len, final);
    // Feed the bytes held back, then the new ones, without the byte order mark.
    if (held == 0) {
      data += bom;
      len -= bom;
    } else {
      std::vector<unsigned char> pending = std::move(raw_);
      raw_.clear();
      const size_t fromPending = std::min(bom, pending.size());
      pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(fromPending));
      data += bom - fromPending;
      len -= bom - fromPending;
      if (!pending.empty()) {
        const XML_Status status = feedDetected(reinterpret_cast<const char*>(pending.data()),
                                               pending.size(), final && len == 0);
        if (status != XML_STATUS_OK || len == 0) return status;
      }
    }
  }
  if (choosingPage_) return feedChoosingPage(data, len, final);
  return feedDetected(data, len, final);
}

XML_Status Parser::feedDetected(const char* data, size_t len, bool final) {
  if (transcoding_) {
    return feedTranscoded(reinterpret_cast<const unsigned char*>(data), len, final);
  }
  return feedUtf8(data, len, final);
}

// Decides the encoding from the first bytes of the input. False when more
// bytes are needed or on error; *bomLength receives the length of a byte
// order mark to skip.
bool Parser::detect(const unsigned char* head, size_t n, bool final, size_t* bomLength) {
  const Detection d = detectEncoding(head, n, final);
  if (d.needMore) return false;
  detected_ = true;
  *bomLength = 0;
  NamedEncoding reading = d.encoding;
  if (!hasForcedEncoding_) {
    if (d.unsupported || d.unreadable) return fail(XML_ERROR_UNKNOWN_ENCODING, nullptr);
    *bomLength = d.bomLength;
  } else if (const std::optional<NamedEncoding> named = lookupEncoding(forcedEncoding_)) {
    // "UTF-16" or "UTF-32" takes the byte order detected.
    const bool detectedOrder =
        named->byteOrderUnspecified && named->family == d.encoding.family && !d.unsupported;
    if (!detectedOrder) reading = *named;
    // A byte order mark is skipped only when it agrees with the encoding.
    if (d.bomLength > 0 && sameEncoding(d.encoding, reading)) *bomLength = d.bomLength;
  } else {
    if (!useUnknownEncoding(forcedEncoding_, nullptr)) return false;
    encodingSwitch_ = false;  // decoding starts with the first byte
    transcoding_ = true;
    return true;
  }
  utf8Bom_ = reading.encoding == Encoding::Utf8 && *bomLength > 0;
  windowPos_.inputOffset = *bomLength;
  input_ = reading;
  choosingPage_ = reading.family == EncodingFamily::Ebcdic && !hasForcedEncoding_;
  if (reading.encoding == Encoding::Utf8) return true;
  transcoding_ = true;
  return readIn(reading, nullptr);
}

// Sets the transcoder to named; fails the document at `at` when the C
// library lacks its converter.
bool Parser::readIn(const NamedEncoding& named, const char* at) {
  if (named.encoding != Encoding::SingleByte && named.encoding != Encoding::MultiByte) {
    transcoder_.setBuiltin(named.encoding);
    return true;
  }
  return transcoder_.setConverted(named) || fail(XML_ERROR_UNKNOWN_ENCODING, at);
}

// An EBCDIC entity is read from its first byte in the code page its
// declaration names, as the declaration itself may hold characters at other
// bytes than in the base page (the quotation mark of IBM1026). Its first
// bytes wait in raw_ until they tell the page.
XML_Status Parser::feedChoosingPage(const char* data, size_t len, bool final) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(data);
  if (!raw_.empty()) raw_.insert(raw_.end(), bytes, bytes + len);
  const unsigned char* in = raw_.empty() ? bytes : raw_.data();
  const size_t n = raw_.empty() ? len : raw_.size();
  // A long start is looked at again only once it has doubled.
  const bool decided = (final || n >= pageChoiceWaitsFor_) && choosePage(in, n, final);
  if (!decided) {
    if (raw_.empty()) raw_.assign(bytes, bytes + len);
    pageChoiceWaitsFor_ = n >= kLongPartialToken ? 2 * n : 0;
    return XML_STATUS_OK;
  }
  choosingPage_ = false;
  if (raw_.empty()) return feedTranscoded(bytes, len, final);
  const std::vector<unsigned char> held = std::move(raw_);
  raw_.clear();
  return feedTranscoded(held.data(), held.size(), final);
}

// Sets input_ to the code page that [in, in + n), the start of an EBCDIC
// entity, is to be read in; false when more bytes are needed to tell. That
// is the page that its declaration names read in the base page; else one
// whose name the declaration gives when read in that page; else the base
// page. The declaration is then read as usual, in the page chosen.
bool Parser::choosePage(const unsigned char* in, size_t n, bool final) {
  // A declaration that does not end within a token's size fails as too
  // large in any page.
  if (n > maxTokenSize) return true;
  const NamedDeclaration inBase = declarationIn(input_, in, n, final);
  if (inBase.kind == NamedDeclaration::Kind::NeedMore) return false;
  if (inBase.named && inBase.named->family == EncodingFamily::Ebcdic) {
    readPage(*inBase.named);
    return true;
  }
  bool needMore = false;
  for (const NamedEncoding& page : ebcdicEncodings()) {
    if (sameEncoding(page, input_)) continue;
    const NamedDeclaration d = declarationIn(page, in, n, final);
    needMore = needMore || d.kind == NamedDeclaration::Kind::NeedMore;
    if (d.named && sameEncoding(*d.named, page)) {
      readPage(page);
      return true;
    }
  }
  return !needMore;
}

// Reads the input in page from its first byte on; the base page when the
// C library lacks its converter, in which the declaration then fails.
void Parser::readPage(const NamedEncoding& page) {
  if (transcoder_.setConverted(page)) input_ = page;
}

XML_Status Parser::feedUtf8(const char* data, size_t len, bool final) {
  if (bufBegin_ == bufEnd_) {
    // Nothing carried over: parse the caller's bytes where they are.
    const char* consumed = data;
    const bool ok = runWindow(data, data + len, final, &consumed);
    if (!ok) return XML_STATUS_ERROR;
    if (encodingSwitch_) return switchEncoding(consumed, data + len, final, false);
    bufBegin_ = bufEnd_ = 0;
    return keepText(consumed, data + len) ? XML_STATUS_OK : XML_STATUS_ERROR;
  }
  const size_t pending = bufEnd_ - bufBegin_;
  if (buf_.size() - bufEnd_ < len) {
    std::memmove(buf_.data(), buf_.data() + bufBegin_, pending);
    bufBegin_ = 0;
    bufEnd_ = pending;
    buf_.reserve(pending + len);
  }
  std::memcpy(buf_.data() + bufEnd_, data, len);
  bufEnd_ += len;
  return feedBuffered(final);
}

// Parses what the text buffer holds.
XML_Status Parser::feedBuffered(bool final) {
  if (!final && bufEnd_ - bufBegin_ < deferUntil_) return XML_STATUS_OK;
  const char* begin = buf_.data() + bufBegin_;
  const char* end = buf_.data() + bufEnd_;
  const char* consumed = begin;
  if (!runWindow(begin, end, final, &consumed)) return XML_STATUS_ERROR;
  if (encodingSwitch_) return switchEncoding(consumed, end, final, true);
  bufBegin_ = static_cast<size_t>(consumed - buf_.data());
  if (bufBegin_ == bufEnd_) bufBegin_ = bufEnd_ = 0;
  return keepPartialToken(bufEnd_ - bufBegin_) ? XML_STATUS_OK : XML_STATUS_ERROR;
}

// A partial token of n bytes waits for more input; false, reported at its
// start, when it is longer than a token may be. Reading it again after every
// small addition would make huge tokens cost quadratic time, so wait until
// the text held has doubled.
bool Parser::keepPartialToken(size_t n) {
  if (n > maxTokenSize) return fail(XML_ERROR_TOKEN_TOO_LARGE, nullptr);
  deferUntil_ = n >= kLongPartialToken ? 2 * n : 0;
  return true;
}

// [begin, begin + length], one byte more for a terminator, as bytes that
// may be written when they lie in the parser's own text buffer (not in the
// caller's input or in entity text) and have been read for good; null
// otherwise, and always with a default handler installed, to which
// XML_DefaultCurrent passes markup as it was read. Only bytes that count
// as one character and no line end may be overwritten, so that positions
// stay exact.
char* Parser::ownWritable(const char* begin, size_t length) {
  char* const own = buf_.data();
  const auto at = reinterpret_cast<uintptr_t>(begin);
  const auto ownBegin = reinterpret_cast<uintptr_t>(own);
  if (!own || handlers.defaultHandler || at < ownBegin || at + length >= ownBegin + buf_.size()) {
    return nullptr;
  }
  return own + (at - ownBegin);
}

bool Parser::keepText(const char* from, const char* end) {
  const auto n = static_cast<size_t>(end - from);
  if (n == 0) return true;
  buf_.reserve(std::max(n, kInitialTextBuffer));
  std::memmove(buf_.data(), from, n);
  bufBegin_ = 0;
  bufEnd_ = n;
  return keepPartialToken(n);
}

// The XML declaration named another encoding for the rest of the input:
// [rest, end) are raw bytes in it. Bytes in the text buffer are copied out
// first, as decoding writes over the buffer; the caller's bytes stay where
// they are for the rest of the call and are decoded from there.
XML_Status Parser::switchEncoding(const char* rest, const char* end, bool final,
                                  bool inTextBuffer) {
  encodingSwitch_ = false;
  transcoding_ = true;
  bufBegin_ = bufEnd_ = 0;
  deferUntil_ = 0;
  const auto* from = reinterpret_cast<const unsigned char*>(rest);
  const auto* to = reinterpret_cast<const unsigned char*>(end);
  if (!inTextBuffer) return feedTranscoded(from, static_cast<size_t>(to - from), final);
  const std::vector<unsigned char> bytes(from, to);
  return feedTranscoded(bytes.data(), bytes.size(), final);
}

// Decodes the input in blocks from where it lies, parsing each as it comes,
// so that memory stays bounded whatever the size of one parse call. Only a
// character that the end of the input cuts short is kept, in raw_, for the
// next call to complete.
XML_Status Parser::feedTranscoded(const unsigned char* data, size_t len, bool final) {
  size_t offset = 0;
  do {
    const size_t held = raw_.size();
    size_t taken = 0;
    const unsigned char* in = data + offset;
    size_t n = std::min(kDecodeBlock, len - offset);
    if (held > 0) {
      // Enough to complete the longest sequence.
      taken = std::min(kLongestSequence, len - offset);
      raw_.insert(raw_.end(), data + offset, data + offset + taken);
      in = raw_.data();
      n = raw_.size();
    }
    size_t decoded = 0;
    const bool invalid = !decodeToText(in, n, &decoded);
    if (held == 0) {
      offset += decoded;
      // A character cut by the end of the input waits for the next call.
      if (!invalid && offset + (n - decoded) == len) {
        raw_.assign(data + offset, data + len);
        offset = len;
      }
    } else if (decoded >= held) {
      offset += decoded - held;
      raw_.clear();
    } else {
      raw_.erase(raw_.begin(), raw_.begin() + static_cast<std::ptrdiff_t>(decoded));
      offset += taken;
    }
    const bool last = final && offset == len;
    XML_Error inputError = XML_ERROR_NONE;
    if (invalid) {
      inputError = XML_ERROR_INVALID_BYTES;
    } else if (last && !raw_.empty()) {
      inputError = XML_ERROR_PARTIAL_CHAR;
    }
    // Text from a completed character is parsed with the block after it.
    const bool moreToDecode = held > 0 && offset < len;
    if (!last && inputError == XML_ERROR_NONE &&
        (moreToDecode || bufEnd_ - bufBegin_ < deferUntil_)) {
      continue;
    }
    const char* begin = buf_.data() + bufBegin_;
    const char* end = buf_.data() + bufEnd_;
    const char* consumed = begin;
    if (!runWindow(begin, end, last && inputError == XML_ERROR_NONE, &consumed, inputError)) {
      return XML_STATUS_ERROR;
    }
    bufBegin_ = static_cast<size_t>(consumed - buf_.data());
    if (bufBegin_ == bufEnd_) bufBegin_ = bufEnd_ = 0;
    if (!keepPartialToken(bufEnd_ - bufBegin_)) return XML_STATUS_ERROR;
  } while (offset < len);
  return XML_STATUS_OK;
}

// Decodes whole characters of [in, in + n) after the text in the buffer;
// *decoded receives the input bytes they took. False when the bytes at
// in + *decoded are no character of the encoding; otherwise what stays
// undecoded is a character that the end of the bytes cuts short.
bool Parser::decodeToText(const unsigned char* in, size_t n, size_t* decoded) {
  const bool widths = transcoder_.recordsWidths();
  const size_t pending = bufEnd_ - bufBegin_;
  if (bufBegin_ > 0) {
    std::memmove(buf_.data(), buf_.data() + bufBegin_, pending);
    if (widths) std::memmove(widths_.data(), widths_.data() + bufBegin_, pending);
    bufBegin_ = 0;
    bufEnd_ = pending;
  }
  size_t done = 0;
  for (;;) {
    // The usual room; a sequence that gives more, as a few do, takes another turn.
    buf_.reserve(bufEnd_ + kMaxUtf8PerInputByte * (n - done) + kLargestDecodeStep);
    if (widths && widths_.size() < buf_.size()) widths_.resize(buf_.size());
    const Transcoder::Result r =
        transcoder_.decode(in + done, n - done, buf_.data() + bufEnd_,
                           widths ? widths_.data() + bufEnd_ : nullptr, buf_.size() - bufEnd_);
    done += r.consumed;
    bufEnd_ += r.produced;
    *decoded = done;
    if (r.status == Transcoder::Status::Invalid) return false;
    if (done == n || buf_.size() - bufEnd_ >= kLargestDecodeStep) return true;
  }
}

// Parses the text [begin, end). *consumed receives where the unread rest
// starts. inputError: what is wrong with the input bytes after end (not a
// character of the encoding, or cut short), reported once everything before
// them has been read.
bool Parser::runWindow(const char* begin, const char* end, bool final, const char** consumed,
                       XML_Error inputError) {
  windowBegin_ = begin;
  windowEnd_ = end;
  pos_ = windowPos_;
  posAt_ = begin;
  positionMarks_.clear();
  tagEndScannedFor_ = nullptr;
  if (phase_ == Phase::Capture) captureBegin_ = begin;
  Cursor c{begin, end, final};
  bool ok = parseTokens(c);
  *consumed = c.p;
  // External DTD text stays in the buffer until the end of the input.
  if (ok && phase_ == Phase::Capture) *consumed = captureBegin_;
  if (ok) {
    creditInputTo(*consumed);
    consumedBeforeWindow_ += static_cast<uint64_t>(*consumed - begin);
    if (dtd_->budget.exceeded) ok = fail(XML_ERROR_ENTITY_EXPANSION_LIMIT, *consumed);
  }
  if (ok && inputError != XML_ERROR_NONE && !encodingSwitch_) {
    ok = fail(inputError, end);
    errorPos_.inputOffset += transcoder_.pendingInputBytes();
  }
  if (ok && final && !encodingSwitch_) {
    if (c.p != end && phase_ != Phase::Capture) {
      ok = fail(XML_ERROR_UNCLOSED_TOKEN, end);
    } else {
      ok = finishInput(end);
    }
  }
  if (!ok) {
    windowBegin_ = windowEnd_ = posAt_ = nullptr;
    return false;
  }
  if (final && !encodingSwitch_) {
    windowBegin_ = windowEnd_ = posAt_ = nullptr;
    return true;
  }
  finishPosition(*consumed);
  return true;
}

// --- Encodings ---------------------------------------------------------------

bool Parser::chooseDeclaredEncoding(std::string_view name, const char* at) {
  const std::optional<NamedEncoding> named = lookupEncoding(name);
  switch (input_.family) {
    case EncodingFamily::Utf16:
    case EncodingFamily::Utf32:
      // The bytes have told the encoding; the declaration may only agree.
      if (!named || named->family != input_.family ||
          !(named->byteOrderUnspecified || sameEncoding(*named, input_))) {
        return fail(XML_ERROR_INCORRECT_ENCODING, at);
      }
      return true;
    case EncodingFamily::Ebcdic:
      if (!named) return fail(XML_ERROR_UNKNOWN_ENCODING, at);
      if (named->family != EncodingFamily::Ebcdic) return fail(XML_ERROR_INCORRECT_ENCODING, at);
      // The input is read from its start in the page that its declaration
      // names, unless the C library lacks that page.
      if (sameEncoding(*named, input_)) return true;
      return fail(
          singleByteTable(*named) ? XML_ERROR_INCORRECT_ENCODING : XML_ERROR_UNKNOWN_ENCODING, at);
    case EncodingFamily::Ascii:
      if (!named) return useUnknownEncoding(name, at);
      if (named->family != EncodingFamily::Ascii) return fail(XML_ERROR_INCORRECT_ENCODING, at);
      if (named->encoding == Encoding::Utf8) return true;
      if (utf8Bom_) return fail(XML_ERROR_INCORRECT_ENCODING, at);
      break;
  }
  if (!readIn(*named, at)) return false;
  input_ = *named;
  encodingSwitch_ = true;
  return true;
}

bool Parser::useUnknownEncoding(std::string_view name, const char* at) {
  if (!handlers.unknownEncoding) return fail(XML_ERROR_UNKNOWN_ENCODING, at);
  XML_Encoding info;
  for (int& m : info.map) m = -1;
  info.data = nullptr;
  info.convert = nullptr;
  info.release = nullptr;
  const std::string nameZ(name);
  if (!handlers.unknownEncoding(handlers.unknownEncodingData, nameZ.c_str(), &info)) {
    return fail(XML_ERROR_UNKNOWN_ENCODING, at);
  }
  if (!transcoder_.setCustom(info)) return fail(XML_ERROR_UNKNOWN_ENCODING, at);
  encodingSwitch_ = true;
  return true;
}

// --- DtdHost ---------------------------------------------------------------

namespace {
const char* orNull(const std::string& s, bool present) { return present ? s.c_str() : nullptr; }
}  // namespace

void Parser::dtdStartDoctype(const char* name, const char* systemId, const char* publicId,
                             bool hasInternalSubset, Markup m) {
  emit(m, handlers.startDoctype, name, systemId, publicId, hasInternalSubset ? 1 : 0);
}

void Parser::dtdEndDoctype(Markup m) { emit(m, handlers.endDoctype); }

void Parser::dtdEntityDecl(const Entity& e, Markup m) {
  const char* text = e.isInternal ? e.text.c_str() : nullptr;
  const int textLength =
      e.isInternal ? static_cast<int>(std::min<size_t>(e.text.size(), INT_MAX)) : 0;
  const char* systemId = e.isInternal ? nullptr : e.systemId.c_str();
  const char* notation = e.isUnparsed() ? e.notation.c_str() : nullptr;
  emit(m, handlers.entityDecl, e.name.c_str(), e.isParameter ? 1 : 0, text, textLength,
       orNull(e.base, e.hasBase), systemId, orNull(e.publicId, e.hasPublicId), notation);
}

void Parser::dtdNotationDecl(const char* name, const char* systemId, const char* publicId,
                             Markup m) {
  emit(m, handlers.notationDecl, name, base(), systemId, publicId);
}

void Parser::dtdProcessingInstruction(const char* target, const char* data, Markup m) {
  emit(m, handlers.processingInstruction, target, data);
}

void Parser::dtdComment(const char* data, Markup m) { emit(m, handlers.comment, data); }

void Parser::dtdDefault(Markup m) {
  if (m.begin) reportDefault(m.begin, m.end);
}

void Parser::dtdError(XML_Error code, const char* at) { fail(code, at); }

bool Parser::dtdReadExternal(const Entity* entity, const char* systemId, const char* publicId,
                             std::string& text, bool& read) {
  read = false;
  text.clear();
  if (!handlers.externalEntityRef) return true;
  if (paramEntityParsing == XML_PARAM_ENTITY_PARSING_NEVER) return true;
  if (paramEntityParsing == XML_PARAM_ENTITY_PARSING_UNLESS_STANDALONE && dtd_->standalone) {
    return true;
  }
  const char* entityBase = entity ? orNull(entity->base, entity->hasBase) : base();
  pendingCapture_ = entity ? &text : nullptr;
  hasCapturedBase_ = false;
  // Position queries in the handler describe the document type declaration.
  const int accepted =
      callExternalEntityRef(marklessAt(doctypeAt_), nullptr, entityBase, systemId, publicId);
  pendingCapture_ = nullptr;
  if (!accepted) return false;
  read = true;
  return true;
}

void Parser::creditInputTo(const char* at) {
  if (inEntity()) at = entityRefAt_;
  if (!at || at < windowBegin_ || at > windowEnd_) return;
  const uint64_t consumed = consumedBeforeWindow_ + static_cast<uint64_t>(at - windowBegin_);
  if (consumed <= credited_) return;
  const uint64_t bytes = consumed - credited_;
  credited_ = consumed;
  if (inputCountsAsProduced_) {
    dtd_->budget.charge(bytes);
  } else {
    dtd_->budget.creditInput(bytes);
  }
}

bool Parser::dtdNotStandalone() {
  return !handlers.notStandalone || handlers.notStandalone(handlerArg()) != 0;
}

}  // namespace ostrel
