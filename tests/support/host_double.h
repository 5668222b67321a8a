// A recording stand-in for the REALbasic host: it answers every host operation by name, keeps
// strings as byte arrays with their length (NUL bytes inside allowed), records the registration
// calls in order, and calls a registered method by the name in its declaration with typed
// arguments, refusing a call that does not match the declaration.
//
// Strings are counted as the host counts them: each has a reference count, and goes when it
// drops to zero. A call holds one reference to each string it makes (its arguments, the ByRef
// slots' strings) and to each string the handler builds; it drops them when it returns, once the
// ByRef results are copied out, as the host's temporaries and local variables go at the end of
// the statement. Strings made outside a call are the double's until it is destroyed.
//
// Portable C++ only; loading the plug-in library lives in host_double_loader.h.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/host_interface.h"
#include "platform/drawing.h"

namespace korvalin::testing {

#ifdef _WIN32
// The double's window on Windows: a 32-bit top-down DIB section selected into a memory device
// context, so that a control paints it with the system's own GDI. Pixel reads a colour in
// Windows order 0x00BBGGRR, as DrawSurface does elsewhere.
class HostWindow {
 public:
  HostWindow(int32_t width, int32_t height, platform::DrawColor background);
  ~HostWindow();
  HostWindow(const HostWindow&) = delete;
  HostWindow& operator=(const HostWindow&) = delete;

  // context is null when the DIB section could not be made.
  platform::DrawContext context() { return dc_; }
  int32_t width() const { return width_; }
  int32_t height() const { return height_; }
  // REQUIRES: 0 <= x < width, 0 <= y < height, and a context.
  platform::DrawColor Pixel(int32_t x, int32_t y) const;

 private:
  void* dc_ = nullptr;
  void* bitmap_ = nullptr;
  void* previous_ = nullptr;
  uint32_t* bits_ = nullptr;
  int32_t width_;
  int32_t height_;
};
#else
using HostWindow = platform::DrawSurface;
#endif

// The parameter kinds of a declaration, and of the arguments handed to a call.
enum class ParamKind { kString, kByRefString, kInteger, kFolderItem };

// ParamKindName returns "string", "ByRef string", "integer" or "folderitem".
const char* ParamKindName(ParamKind kind);

struct DeclaredParameter {
  std::string name;
  ParamKind kind;
};

// A method declaration as the host reads it: "Name", "Name (params)" or either followed by
// "as integer". Keywords ("ByRef", "as", the type words) are matched in any letter case.
struct Declaration {
  std::string name;
  std::vector<DeclaredParameter> parameters;
  bool returnsInteger = false;
};

// ParseDeclaration reads |text| into *out. False, with the reason in *error, when the text is
// not a well-formed declaration (unknown type, missing "as", unbalanced parentheses, ...).
bool ParseDeclaration(std::string_view text, Declaration* out, std::string* error);

// One argument of a call.
struct HostArg {
  ParamKind kind = ParamKind::kString;
  std::string bytes;        // string content, or the ByRef slot's content before the call
  bool nullHandle = false;  // pass (or start the ByRef slot with) a null handle instead
  int32_t integer = 0;

  static HostArg String(std::string_view bytes);
  static HostArg NullString();
  static HostArg Integer(int32_t value);
  // A ByRef slot that holds a string made from |initial| before the call.
  static HostArg ByRef(std::string_view initial = {});
  static HostArg NullByRef();
  static HostArg FolderItem();
};

// What a ByRef slot holds after the call.
struct ByRefResult {
  std::string name;
  bool replaced = false;  // the handler stored a handle other than the one the slot started with
  bool isNull = false;    // the slot holds a null handle (the empty text)
  std::string bytes;      // its content ("" when null)
};

struct CallResult {
  bool called = false;    // false: the call was refused and the handler not run
  std::string error;      // why the call was refused, or what the handler did wrong
  bool hasResult = false; // the declaration ends with "as integer"
  int32_t result = 0;
  std::vector<ByRefResult> byRef;  // in declaration order
  double handlerSeconds = 0;       // wall time inside the handler, from its call to its return

  // Ref returns the slot named |name| (a default, not-replaced result when there is none).
  ByRefResult Ref(std::string_view name) const;
};

class HostDouble {
 public:
  // One recorded registration call.
  struct Registration {
    enum class Kind { kVersion, kMethod, kControl };
    Kind kind;
    int32_t version = 0;                   // kVersion
    const MethodRecord* method = nullptr;  // kMethod: the record as handed over
    MethodRecord methodCopy = {};          // kMethod: its fields at registration time
    ControlRecord* control = nullptr;      // kControl
  };

  // A ctlPosSetter call.
  struct PosSet {
    ControlInstance instance;
    int32_t selector;
    int32_t value;
  };

  // The offset of the instance data that the double writes into each registered control
  // record's reserved word.
  static constexpr uint32_t kInstanceDataOffset = 16;

  // The newest HostDouble is the one Resolver() answers for, until it is destroyed; doubles
  // that live at the same time are destroyed in the reverse order of their making.
  HostDouble();
  ~HostDouble();
  HostDouble(const HostDouble&) = delete;
  HostDouble& operator=(const HostDouble&) = delete;

  // Resolver is the function to hand to REALPluginMain.
  static HostResolver Resolver();

  // Withhold makes the resolver answer null for |operation| from now on.
  void Withhold(std::string_view operation);

  // Every name the resolver was asked for, in order.
  const std::vector<std::string>& lookups() const { return lookups_; }
  const std::vector<Registration>& registrations() const { return registrations_; }
  // Faults of the plug-in seen by the host operations (a foreign handle, a negative count, ...).
  const std::vector<std::string>& faults() const { return faults_; }

  // MakeString gives a new string. Outside a call it is the double's, valid for its lifetime;
  // inside one (a handler's "REALBuildString") it belongs to the call and goes when it returns.
  HostString MakeString(std::string_view bytes);
  // Owns tells whether |string| is a live string of the double (false once it has gone).
  bool Owns(HostString string) const;
  // LiveStrings is the number of strings the double holds now.
  size_t LiveStrings() const { return strings_.size(); }
  // Bytes returns the whole content ("" for null or a foreign handle).
  std::string Bytes(HostString string) const;

  // Call runs the registered method whose declaration names |name| with |args|, which must
  // match the declaration's parameters in number and kind.
  CallResult Call(std::string_view name, const std::vector<HostArg>& args);
  // CallControlMethod runs a method of a registered control on |instance|.
  CallResult CallControlMethod(ControlInstance instance, std::string_view name,
                               const std::vector<HostArg>& args);

  // Control support: instances of registered controls, and what the control operations answer.
  ControlInstance NewControlInstance(const ControlRecord* record);
  uint8_t* InstanceData(ControlInstance instance) const;
  void SetBounds(ControlInstance instance, HostRect bounds);
  HostRect Bounds(ControlInstance instance) const;
  void SetInRuntime(bool inRuntime) { inRuntime_ = inRuntime; }
  // SetDeviceContext makes "REALGraphicsDC" answer |context| for the instance's graphics object
  // in place of the double's window.
  void SetDeviceContext(ControlInstance instance, HostDeviceContext context);
  // The window a control draws into: unless SetDeviceContext chose another, the first
  // "REALGetControlGraphics" of an instance gives it a kWindowWidth x kWindowHeight surface of
  // the drawing layer filled with kWindowBackground, which "REALGraphicsDC" answers from then on.
  // Window returns that surface, or null before the first request.
  static constexpr int32_t kWindowWidth = 64;
  static constexpr int32_t kWindowHeight = 64;
  static constexpr platform::DrawColor kWindowBackground = 0x00E0F0F8;
  const HostWindow* Window(ControlInstance instance) const;
  void SetEventHandler(ControlInstance instance, uint32_t eventReserved, EventHandler handler);
  const std::vector<PosSet>& posSets() const { return posSets_; }

 private:
  struct Graphics;
  struct Operations;
  friend struct Operations;

  CallResult Invoke(const MethodRecord& record, ControlInstance instance,
                    const std::vector<HostArg>& args);
  void Fault(std::string what) { faults_.push_back(std::move(what)); }
  // Release drops one reference to |string|, and frees it at zero.
  void Release(HostString string);

  // The storage of the last few freed strings of a megabyte or more is kept for the next string
  // of about its size, as the C library's heap keeps freed pages on Linux: a host's allocator
  // decides that, not the plug-in, and the double's allocator then costs the same on Windows,
  // whose heap gives every large block back to the system when it is freed.
  static constexpr size_t kSpareFrom = size_t{1} << 20;
  static constexpr size_t kSpareStrings = 4;
  std::vector<std::string> spare_;

  HostDouble* previous_ = nullptr;
  std::vector<std::string> withheld_;
  std::vector<std::string> lookups_;
  std::vector<Registration> registrations_;
  std::vector<std::string> faults_;
  std::unordered_map<HostString, std::unique_ptr<HostStringHandle>> strings_;
  // The references of the call that runs now (null outside a call).
  std::vector<HostString>* callReferences_ = nullptr;
  std::vector<std::unique_ptr<uint8_t[]>> instances_;
  std::map<ControlInstance, const ControlRecord*> instanceRecords_;
  std::map<ControlInstance, HostRect> bounds_;
  std::map<ControlInstance, std::unique_ptr<Graphics>> graphics_;
  std::map<std::pair<ControlInstance, uint32_t>, EventHandler> events_;
  std::vector<PosSet> posSets_;
  bool inRuntime_ = false;
};

}  // namespace korvalin::testing
