/*
 * Plays the host's side of a plug-in's calls within one process. The operations are static
 * functions handed out by name through Resolve; they act on gCurrent, and the registrations they
 * record are what Call later searches. Both kinds of call end in Invoke, which parses the
 * declaration, checks the arguments, turns them into machine words, runs the handler through
 * InvokeWords and copies the ByRef results out before the call's strings are released. While the
 * handler runs it comes back in through the same operations, so its new strings join the running
 * call's references and its misuse joins the faults that Invoke reports. A double must therefore
 * exist before the plug-in registers, and registration must come before a call by name.
 */
#include "tests/support/host_double.h"

#include <algorithm>
#include <chrono>
#include <cctype>
#include <cstring>

// The double's strings: the bytes with their length; std::string keeps a NUL after them, which
// is what "StringGetCString" hands out.
struct HostStringHandle {
  std::string bytes;
  // The one reference belongs to whoever made the string, a call or the double. Nothing here
  // raises the count, so the first Release of a live string frees it.
  int32_t references = 1;
};

namespace korvalin::testing {
namespace {

// The host operations are plain functions with no object parameter, so they find their double
// here. Doubles form a stack linked through previous_, with the newest on top.
HostDouble* gCurrent = nullptr;

// The most parameters the double can pass, a control's instance included.
constexpr size_t kMaxWords = 10;

// The result is a view into the caller's text and lives no longer than that text. The casts matter
// here and below: the character functions are undefined for a negative char, which a byte above
// 127 can be.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  // Comparing the lengths first also keeps b[i] within range in the loop.
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

bool IsIdentifierChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
}

bool IsIdentifier(std::string_view s) {
  if (s.empty() || std::isdigit(static_cast<unsigned char>(s.front()))) return false;
  return std::all_of(s.begin(), s.end(), IsIdentifierChar);
}

// Words splits on white space.
std::vector<std::string_view> Words(std::string_view s) {
  std::vector<std::string_view> words;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    const size_t start = i;
    while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) ++i;
    // White space at the end leaves start equal to i, so no empty word is added. The words are
    // views into |s|, not copies.
    if (i > start) words.push_back(s.substr(start, i - start));
  }
  return words;
}

// ParseResult reads what follows the name or the parameter list: nothing, or "as integer".
bool ParseResult(std::string_view rest, bool* returnsInteger, std::string* error) {
  const auto words = Words(rest);
  if (words.empty()) {
    *returnsInteger = false;
    return true;
  }
  // Exactly two words are accepted: "as integer" passes, while "as string" and "as integer x" are
  // refused.
  if (words.size() == 2 && EqualsNoCase(words[0], "as") && EqualsNoCase(words[1], "integer")) {
    *returnsInteger = true;
    return true;
  }
  *error = "unexpected result clause '" + std::string(rest) + "'";
  return false;
}

// "ByRef key as string" gives four words; dropping the first leaves key, as, string, the same
// three a plain parameter has. "ByRef as string" leaves only two and is refused, so a parameter
// cannot itself be named ByRef.
bool ParseParameter(std::string_view text, DeclaredParameter* out, std::string* error) {
  auto words = Words(text);
  bool byRef = false;
  if (!words.empty() && EqualsNoCase(words[0], "byref")) {
    byRef = true;
    words.erase(words.begin());
  }
  if (words.size() != 3 || !EqualsNoCase(words[1], "as") || !IsIdentifier(words[0])) {
    *error = "malformed parameter '" + std::string(Trim(text)) + "'";
    return false;
  }
  out->name = std::string(words[0]);
  const std::string_view type = words[2];
  // ByRef goes with strings only. "ByRef n as integer" fails both of the later tests and ends as
  // an unsupported type.
  if (EqualsNoCase(type, "string")) {
    out->kind = byRef ? ParamKind::kByRefString : ParamKind::kString;
  } else if (EqualsNoCase(type, "integer") && !byRef) {
    out->kind = ParamKind::kInteger;
  } else if (EqualsNoCase(type, "folderitem") && !byRef) {
    out->kind = ParamKind::kFolderItem;
  } else {
    *error = "unsupported parameter type in '" + std::string(Trim(text)) + "'";
    return false;
  }
  return true;
}

// A call's argument as the machine passes it: a pointer or a 32-bit integer.
struct Word {
  // isInteger tells which of the two other fields holds the value.
  bool isInteger = false;
  int32_t integer = 0;
  void* pointer = nullptr;
};

// Invoke calls |fn| as a function of the argument words' types, chosen at run time one word at
// a time: every handle is passed as a pointer, every integer as int32_t, as a C host does.
template <class R, class... Done>
R InvokeWords(HostOperation fn, const Word* words, size_t count, Done... done) {
  // Each step moves one word from the array into the typed pack |done|, so a pointer followed by
  // an integer ends as a call of R (*)(void*, int32_t). The types branch two ways at each step,
  // and this bound is what ends the template recursion at compile time. Words beyond kMaxWords
  // would be dropped silently, so Invoke refuses such a call first.
  if constexpr (sizeof...(Done) < kMaxWords) {
    if (count > 0) {
      if (words[0].isInteger) {
        return InvokeWords<R>(fn, words + 1, count - 1, done..., words[0].integer);
      }
      return InvokeWords<R>(fn, words + 1, count - 1, done..., words[0].pointer);
    }
  }
  // The function type is built from the declaration's words alone. The handler's real signature
  // must agree with its declaration in parameters and result, because a call through a different
  // type is undefined.
  return reinterpret_cast<R (*)(Done...)>(fn)(done...);
}

}  // namespace

const char* ParamKindName(ParamKind kind) {
  switch (kind) {
    case ParamKind::kString: return "string";
    case ParamKind::kByRefString: return "ByRef string";
    case ParamKind::kInteger: return "integer";
    case ParamKind::kFolderItem: return "folderitem";
  }
  return "?";
}

// The work is done on a local Declaration, so *out keeps its old value on failure. |error| may be
// null when the caller needs only the yes or no. For "Sign (key as string) as integer" the name is
// "Sign", the list is "key as string", and " as integer" goes to ParseResult.
bool ParseDeclaration(std::string_view text, Declaration* out, std::string* error) {
  std::string scratch;
  if (error == nullptr) error = &scratch;
  Declaration d;
  std::string_view s = Trim(text);
  size_t nameEnd = 0;
  while (nameEnd < s.size() && IsIdentifierChar(s[nameEnd])) ++nameEnd;
  d.name = std::string(s.substr(0, nameEnd));
  if (!IsIdentifier(d.name)) {
    *error = "no method name";
    return false;
  }
  std::string_view rest = Trim(s.substr(nameEnd));
  if (!rest.empty() && rest.front() == '(') {
    // The first closing parenthesis ends the list. In "F(a(b) as string)" that makes the list
    // "a(b", whose inner parenthesis is then refused.
    const size_t close = rest.find(')');
    if (close == std::string_view::npos) {
      *error = "unbalanced parentheses";
      return false;
    }
    const std::string_view list = rest.substr(1, close - 1);
    if (list.find('(') != std::string_view::npos) {
      *error = "unbalanced parentheses";
      return false;
    }
    // A blank list, as in "F()", means no parameters. Without this test the loop would pass an
    // empty item to ParseParameter, which refuses it.
    if (!Trim(list).empty()) {
      size_t start = 0;
      while (true) {
        // A comma at the end of the list, as in "a as string,", puts start at the list's length.
        // The next item is then empty and is refused as malformed, not ignored.
        const size_t comma = list.find(',', start);
        const std::string_view item =
            list.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                               : comma - start);
        DeclaredParameter p;
        if (!ParseParameter(item, &p, error)) return false;
        // Names are compared without regard to case, so "Key" and "key" clash.
        for (const auto& q : d.parameters) {
          if (EqualsNoCase(q.name, p.name)) {
            *error = "parameter '" + p.name + "' declared twice";
            return false;
          }
        }
        d.parameters.push_back(std::move(p));
        if (comma == std::string_view::npos) break;
        start = comma + 1;
      }
    }
    rest = rest.substr(close + 1);
  }
  // Catches what the list did not consume: the second parenthesis in "F(a as string))", or a list
  // placed after the result clause.
  if (rest.find_first_of("()") != std::string_view::npos) {
    *error = "unbalanced parentheses";
    return false;
  }
  if (!ParseResult(rest, &d.returnsInteger, error)) return false;
  *out = std::move(d);
  return true;
}

namespace {

HostArg MakeArg(ParamKind kind, std::string_view bytes = {}, bool nullHandle = false) {
  HostArg a;
  a.kind = kind;
  a.bytes = std::string(bytes);
  a.nullHandle = nullHandle;
  return a;
}

}  // namespace

HostArg HostArg::String(std::string_view bytes) { return MakeArg(ParamKind::kString, bytes); }
HostArg HostArg::NullString() { return MakeArg(ParamKind::kString, {}, true); }
HostArg HostArg::ByRef(std::string_view initial) {
  return MakeArg(ParamKind::kByRefString, initial);
}
// The slot starts out null, but the handler still receives the address of a real slot and can
// store a string in it.
HostArg HostArg::NullByRef() { return MakeArg(ParamKind::kByRefString, {}, true); }
HostArg HostArg::FolderItem() { return MakeArg(ParamKind::kFolderItem); }

HostArg HostArg::Integer(int32_t value) {
  HostArg a = MakeArg(ParamKind::kInteger);
  a.integer = value;
  return a;
}

// The name must match the declaration's spelling exactly, letter case included. An unknown name
// gives replaced false and isNull false, the same as an untouched slot apart from the empty
// content.
ByRefResult CallResult::Ref(std::string_view name) const {
  for (const auto& r : byRef) {
    if (r.name == name) return r;
  }
  ByRefResult none;
  none.name = std::string(name);
  return none;
}

// One instance's graphics object: the window's pixels and the drawing layer's surface over them,
// or the context a test chose instead.
struct HostDouble::Graphics {
#ifdef _WIN32
  Graphics() : window(kWindowWidth, kWindowHeight, kWindowBackground) {}
#else
  Graphics()
      : pixels(static_cast<size_t>(kWindowWidth) * kWindowHeight, kWindowBackground),
        window(pixels.data(), kWindowWidth, kWindowHeight) {}

  // Must stay declared before window: members are built in order of declaration, and the window is
  // given the address of these pixels.
  std::vector<platform::DrawColor> pixels;
#endif
  HostWindow window;
  bool chosen = false;  // SetDeviceContext replaced the window
  // Null is a valid choice for a test, which is why chosen is a flag of its own and not a test of
  // this pointer.
  HostDeviceContext context = nullptr;
};

// The host operations. Each works on the current double; with none they answer nothing.
struct HostDouble::Operations {
  static void RegisterPluginVersion(int32_t version) {
    if (gCurrent == nullptr) return;
    Registration r{Registration::Kind::kVersion};
    r.version = version;
    gCurrent->registrations_.push_back(r);
  }

  static void PluginRegisterMethod(const MethodRecord* method) {
    if (gCurrent == nullptr) return;
    Registration r{Registration::Kind::kMethod};
    r.method = method;
    // Call works from this copy, so it uses the fields as they stood at registration even if the
    // plug-in changes its record later. A null record is a fault but is still recorded, which
    // keeps the order of calls complete.
    if (method != nullptr) r.methodCopy = *method;
    else gCurrent->Fault("PluginRegisterMethod with a null record");
    gCurrent->registrations_.push_back(r);
  }

  static void PluginRegisterControl(ControlRecord* control) {
    if (gCurrent == nullptr) return;
    Registration r{Registration::Kind::kControl};
    r.control = control;
    if (control == nullptr) {
      gCurrent->Fault("PluginRegisterControl with a null record");
    } else {
      // What a host does with the words it owns: the instance data's offset, and one number per
      // event by which it later finds the application's handler.
      control->reserved = kInstanceDataOffset;
      // The numbers start again at 1000 for each control, so a third event gets 1002 in each of
      // them. Handlers are therefore looked up by instance and number together.
      for (uint32_t i = 0; control->events != nullptr && i < control->eventCount; ++i) {
        control->events[i].reserved = 1000 + i;
      }
    }
    gCurrent->registrations_.push_back(r);
  }

  static const char* StringGetCString(HostString string) {
    if (gCurrent == nullptr || string == nullptr) return nullptr;
    // Ownership is checked by address before the handle is read, so a freed or foreign handle
    // becomes a recorded fault instead of a bad memory access. A null handle is answered with null
    // and is no fault.
    if (!gCurrent->Owns(string)) {
      gCurrent->Fault("StringGetCString of a handle the host never made");
      return nullptr;
    }
    return string->bytes.c_str();
  }

  static int32_t StringGetByteCount(HostString string) {
    if (gCurrent == nullptr || string == nullptr) return 0;
    if (!gCurrent->Owns(string)) {
      gCurrent->Fault("StringGetByteCount of a handle the host never made");
      return 0;
    }
    // The closing NUL is not counted but NUL bytes inside are: "a", NUL, "b" gives 3, though
    // reading the C string would stop after 1.
    return static_cast<int32_t>(string->bytes.size());
  }

  static HostString REALBuildString(const char* bytes, int32_t count) {
    if (gCurrent == nullptr) return nullptr;
    // The negative count must be refused before the conversion to size_t, where -1 would become an
    // enormous length. No bytes with count 0 is allowed and gives a real handle to an empty
    // string.
    if (count < 0 || (bytes == nullptr && count > 0)) {
      gCurrent->Fault("REALBuildString with count " + std::to_string(count) +
                      (bytes == nullptr ? " and no bytes" : ""));
      return nullptr;
    }
    return gCurrent->MakeString(std::string_view(bytes == nullptr ? "" : bytes,
                                                 static_cast<size_t>(count)));
  }

  static EventHandler GetEventInstance(ControlInstance instance, uint32_t eventReserved) {
    if (gCurrent == nullptr) return nullptr;
    const auto it = gCurrent->events_.find({instance, eventReserved});
    return it == gCurrent->events_.end() ? nullptr : it->second;
  }

  static void GetControlBounds(ControlInstance instance, HostRect* bounds) {
    if (gCurrent == nullptr || bounds == nullptr) return;
    *bounds = gCurrent->Bounds(instance);
  }

  static HostGraphics REALGetControlGraphics(ControlInstance instance) {
    if (gCurrent == nullptr) return nullptr;
    auto& g = gCurrent->graphics_[instance];
    if (!g) g = std::make_unique<Graphics>();
    // The handle is the address of the Graphics object. The map holds it by pointer, so the handle
    // stays valid as other instances are added.
    return reinterpret_cast<HostGraphics>(g.get());
  }

  static HostDeviceContext REALGraphicsDC(HostGraphics graphics) {
    if (gCurrent == nullptr || graphics == nullptr) return nullptr;
    // Searching by address, rather than casting the handle back, lets a foreign one be reported
    // without being read.
    for (const auto& [instance, g] : gCurrent->graphics_) {
      if (reinterpret_cast<HostGraphics>(g.get()) == graphics) {
        return g->chosen ? g->context : g->window.context();
      }
    }
    gCurrent->Fault("REALGraphicsDC of a graphics object the host never made");
    return nullptr;
  }

  static bool REALinRuntime() { return gCurrent != nullptr && gCurrent->inRuntime_; }

  static void ctlPosSetter(ControlInstance instance, int32_t selector, int32_t value) {
    if (gCurrent == nullptr) return;
    gCurrent->posSets_.push_back({instance, selector, value});
    // An instance without bounds gets an all-zero rectangle here. Width and height move the far
    // edge only: with left at 10, a width of 30 makes right 40. Other selectors are recorded but
    // change nothing.
    HostRect& b = gCurrent->bounds_[instance];
    if (selector == kPosSelectorWidth) b.right = static_cast<int16_t>(b.left + value);
    if (selector == kPosSelectorHeight) b.bottom = static_cast<int16_t>(b.top + value);
  }

  static HostOperation Resolve(const char* name) {
    if (gCurrent == nullptr || name == nullptr) return nullptr;
    const std::string n(name);
    // Recorded before the name is judged, so withheld and unknown names appear among the lookups
    // too.
    gCurrent->lookups_.push_back(n);
    if (std::find(gCurrent->withheld_.begin(), gCurrent->withheld_.end(), n) !=
        gCurrent->withheld_.end()) {
      return nullptr;
    }
    struct Entry {
      const char* name;
      HostOperation op;
    };
    // The casts erase each function's type. The plug-in must cast an operation back to its exact
    // signature before calling it.
    static const Entry kEntries[] = {
        {"RegisterPluginVersion", reinterpret_cast<HostOperation>(&RegisterPluginVersion)},
        {"PluginRegisterMethod", reinterpret_cast<HostOperation>(&PluginRegisterMethod)},
        {"PluginRegisterControl", reinterpret_cast<HostOperation>(&PluginRegisterControl)},
        {"StringGetCString", reinterpret_cast<HostOperation>(&StringGetCString)},
        {"StringGetByteCount", reinterpret_cast<HostOperation>(&StringGetByteCount)},
        {"REALBuildString", reinterpret_cast<HostOperation>(&REALBuildString)},
        {"GetEventInstance", reinterpret_cast<HostOperation>(&GetEventInstance)},
        {"GetControlBounds", reinterpret_cast<HostOperation>(&GetControlBounds)},
        {"REALGetControlGraphics", reinterpret_cast<HostOperation>(&REALGetControlGraphics)},
        {"REALGraphicsDC", reinterpret_cast<HostOperation>(&REALGraphicsDC)},
        {"REALinRuntime", reinterpret_cast<HostOperation>(&REALinRuntime)},
        {"ctlPosSetter", reinterpret_cast<HostOperation>(&ctlPosSetter)},
    };
    for (const auto& e : kEntries) {
      if (n == e.name) return e.op;
    }
    return nullptr;
  }
};

HostDouble::HostDouble() : previous_(gCurrent) { gCurrent = this; }

HostDouble::~HostDouble() {
  // Uncovers the double beneath, or null when this was the last one.
  if (gCurrent == this) gCurrent = previous_;
}

HostResolver HostDouble::Resolver() { return &Operations::Resolve; }

// Affects later lookups only; an operation the plug-in has already resolved keeps working.
void HostDouble::Withhold(std::string_view operation) { withheld_.emplace_back(operation); }

HostString HostDouble::MakeString(std::string_view bytes) {
  auto s = std::make_unique<HostStringHandle>();
  if (bytes.size() >= kSpareFrom) {
    // The storage of a freed large string of about this size, its pages already in place.
    for (auto it = spare_.begin(); it != spare_.end(); ++it) {
      // The kept storage must hold the string and be at most about twice its size. For a string of
      // 3 MiB, storage of 5 MiB is reused, but 8 MiB is left for a larger one.
      if (it->capacity() >= bytes.size() && it->capacity() / 2 <= bytes.size()) {
        s->bytes = std::move(*it);
        spare_.erase(it);
        break;
      }
    }
  }
  // Replaces whatever content reused storage still holds. Since its capacity suffices, no new
  // allocation is needed.
  s->bytes.assign(bytes.data(), bytes.size());
  HostString handle = s.get();
  strings_.emplace(handle, std::move(s));
  // Outside a call there is no list, so no one releases the string and it lives as long as the
  // double.
  if (callReferences_ != nullptr) callReferences_->push_back(handle);
  return handle;
}

void HostDouble::Release(HostString string) {
  const auto it = strings_.find(string);
  if (it == strings_.end()) return;
  if (--it->second->references != 0) return;
  std::string& bytes = it->second->bytes;
  // Capacity is tested, not size, because the storage is what gets reused. When all the places are
  // taken, the oldest entry is dropped.
  if (bytes.capacity() >= kSpareFrom) {
    if (spare_.size() == kSpareStrings) spare_.erase(spare_.begin());
    spare_.push_back(std::move(bytes));
  }
  // Comes last because |bytes| refers into the entry being erased.
  strings_.erase(it);
}

bool HostDouble::Owns(HostString string) const { return strings_.count(string) != 0; }

std::string HostDouble::Bytes(HostString string) const {
  if (string == nullptr || !Owns(string)) return {};
  return string->bytes;
}

CallResult HostDouble::Call(std::string_view name, const std::vector<HostArg>& args) {
  const MethodRecord* found = nullptr;
  for (const auto& r : registrations_) {
    if (r.kind != Registration::Kind::kMethod || r.methodCopy.declaration == nullptr) continue;
    Declaration d;
    // The name is matched in its exact letter case, the first match in registration order wins,
    // and a declaration that does not parse is passed over without an error.
    if (ParseDeclaration(r.methodCopy.declaration, &d, nullptr) && d.name == name) {
      found = &r.methodCopy;
      break;
    }
  }
  if (found == nullptr) {
    CallResult refused;
    refused.error = "no registered method named " + std::string(name);
    return refused;
  }
  return Invoke(*found, nullptr, args);
}

CallResult HostDouble::CallControlMethod(ControlInstance instance, std::string_view name,
                                         const std::vector<HostArg>& args) {
  CallResult refused;
  const auto it = instanceRecords_.find(instance);
  if (it == instanceRecords_.end()) {
    refused.error = "not an instance the host made";
    return refused;
  }
  const ControlRecord* control = it->second;
  for (uint32_t i = 0; control->methods != nullptr && i < control->methodCount; ++i) {
    Declaration d;
    const char* text = control->methods[i].declaration;
    if (text != nullptr && ParseDeclaration(text, &d, nullptr) && d.name == name) {
      return Invoke(control->methods[i], instance, args);
    }
  }
  refused.error = "the control has no method named " + std::string(name);
  return refused;
}

// The checks all come before any string is made, so a refused call leaves called false, gives the
// reason in error and has nothing to release.
CallResult HostDouble::Invoke(const MethodRecord& record, ControlInstance instance,
                              const std::vector<HostArg>& args) {
  CallResult result;
  Declaration d;
  if (record.declaration == nullptr ||
      !ParseDeclaration(record.declaration, &d, &result.error)) {
    if (result.error.empty()) result.error = "no declaration";
    return result;
  }
  if (record.handler == nullptr) {
    result.error = "the method has no handler";
    return result;
  }
  if (args.size() != d.parameters.size()) {
    result.error = d.name + " takes " + std::to_string(d.parameters.size()) +
                   " arguments, not " + std::to_string(args.size());
    return result;
  }
  for (size_t i = 0; i < args.size(); ++i) {
    // The kinds must be equal, with no conversion. A string argument for a ByRef parameter would
    // pass the string's handle where the handler expects the address of a slot.
    if (args[i].kind != d.parameters[i].kind) {
      result.error = "argument " + std::to_string(i + 1) + " (" + d.parameters[i].name +
                     ") of " + d.name + " is " + ParamKindName(d.parameters[i].kind) + ", not " +
                     ParamKindName(args[i].kind);
      return result;
    }
  }
  // The instance takes one of the ten words, so a control's method can have nine parameters and a
  // plain one ten.
  const size_t wordCount = args.size() + (instance != nullptr ? 1 : 0);
  if (wordCount > kMaxWords) {
    result.error = "too many parameters for the double";
    return result;
  }

  // The strings of the call, released when it returns (nested calls keep their own).
  std::vector<HostString> references;
  std::vector<HostString>* const outer = callReferences_;
  callReferences_ = &references;
  struct EndOfCall {
    HostDouble* host;
    std::vector<HostString>* references;
    std::vector<HostString>* outer;
    // A destructor does this so that it happens on each way out, an exception included. It runs
    // after the results are copied, and the outer call's list is back in place before the strings
    // are released.
    ~EndOfCall() {
      host->callReferences_ = outer;
      for (HostString s : *references) host->Release(s);
    }
  } endOfCall{this, &references, outer};

  // The ByRef slots live here for the length of the call, as the host's variables would.
  std::vector<HostString> slots(args.size(), nullptr);
  std::vector<HostString> before(args.size(), nullptr);
  std::vector<Word> words;
  // A control's method receives its instance ahead of the declared parameters.
  if (instance != nullptr) words.push_back({.pointer = instance});
  for (size_t i = 0; i < args.size(); ++i) {
    const HostArg& a = args[i];
    switch (a.kind) {
      case ParamKind::kString:
        words.push_back({.pointer = a.nullHandle ? nullptr : MakeString(a.bytes)});
        break;
      case ParamKind::kByRefString:
        slots[i] = a.nullHandle ? nullptr : MakeString(a.bytes);
        before[i] = slots[i];
        // The handler writes through this address, so |slots| has its full size from the start and
        // must not be resized during the call.
        words.push_back({.pointer = &slots[i]});
        break;
      case ParamKind::kInteger:
        words.push_back({.isInteger = true, .integer = a.integer});
        break;
      case ParamKind::kFolderItem:
        // A handle the handlers must never read: it points at nothing the host made.
        words.push_back({.pointer = this});
        break;
    }
  }

  // Only faults added from here on are reported for this call. They include those of calls nested
  // inside it.
  const size_t faultsBefore = faults_.size();
  result.called = true;
  result.hasResult = d.returnsInteger;
  // The clock starts after the arguments are built and stops before the results are copied, so the
  // double's own work around the handler is not measured.
  const auto start = std::chrono::steady_clock::now();
  if (d.returnsInteger) {
    result.result = InvokeWords<int32_t>(record.handler, words.data(), words.size());
  } else {
    InvokeWords<void>(record.handler, words.data(), words.size());
  }
  result.handlerSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i].kind != ParamKind::kByRefString) continue;
    ByRefResult r;
    r.name = d.parameters[i].name;
    // Handles are compared, not content: storing a new string with the same text counts as
    // replaced. This is reliable because the call still holds the first string, so its address
    // cannot have been given to a new one.
    r.replaced = slots[i] != before[i];
    r.isNull = slots[i] == nullptr;
    // The fault is recorded without reading the handle, and bytes stays empty.
    if (slots[i] != nullptr && !Owns(slots[i])) {
      Fault(r.name + " holds a handle the host never made");
    } else {
      r.bytes = Bytes(slots[i]);
    }
    result.byRef.push_back(std::move(r));
  }
  for (size_t i = faultsBefore; i < faults_.size(); ++i) {
    // Several faults are joined with "; ". A call can thus have called true and still carry an
    // error.
    result.error += (result.error.empty() ? "" : "; ") + faults_[i];
  }
  return result;
}

ControlInstance HostDouble::NewControlInstance(const ControlRecord* record) {
  // The data follows a block of kInstanceDataOffset bytes: with a data size of 24 the instance
  // takes 40 bytes. A null record gives that first block alone.
  const size_t size = kInstanceDataOffset + (record != nullptr ? record->instanceDataSize : 0);
  instances_.push_back(std::make_unique<uint8_t[]>(size));  // zeroed
  // The instance is the array's own address. Growth of instances_ moves the owning pointers but
  // not the arrays, so earlier instances stay valid until the double is destroyed.
  auto instance = reinterpret_cast<ControlInstance>(instances_.back().get());
  instanceRecords_[instance] = record;
  return instance;
}

uint8_t* HostDouble::InstanceData(ControlInstance instance) const {
  // Uses the same offset that registration writes into the control's reserved word, so test and
  // plug-in reach the same bytes.
  return reinterpret_cast<uint8_t*>(instance) + kInstanceDataOffset;
}

void HostDouble::SetBounds(ControlInstance instance, HostRect bounds) {
  bounds_[instance] = bounds;
}

HostRect HostDouble::Bounds(ControlInstance instance) const {
  const auto it = bounds_.find(instance);
  return it == bounds_.end() ? HostRect{} : it->second;
}

void HostDouble::SetDeviceContext(ControlInstance instance, HostDeviceContext context) {
  // The object is made here if the control has not asked for its graphics yet, so a test can
  // choose the context before the first paint.
  auto& g = graphics_[instance];
  if (!g) g = std::make_unique<Graphics>();
  g->chosen = true;
  g->context = context;
}

const HostWindow* HostDouble::Window(ControlInstance instance) const {
  const auto it = graphics_.find(instance);
  // A chosen context hides the window, even if the control drew into it earlier.
  return it == graphics_.end() || it->second->chosen ? nullptr : &it->second->window;
}

void HostDouble::SetEventHandler(ControlInstance instance, uint32_t eventReserved,
                                 EventHandler handler) {
  // |eventReserved| must be the number registration wrote into the event's record, 1000 for the
  // first. Setting it again replaces the earlier handler.
  events_[{instance, eventReserved}] = handler;
}

}  // namespace korvalin::testing
