/* What the host application hands the plug-in, and what the plug-in hands back: the name
 * resolver, the opaque handles, the registration records and the C signatures of the host
 * operations the plug-in calls, each with the exact name the resolver knows it by.
 *
 * This is a C header so that the plug-in, a test double and a real host binding can all share
 * it. Every record holds only 32-bit numbers and pointers, laid out in the order given here. */
#pragma once

#include <stdbool.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Any host operation or plug-in callback, before it is converted to its own signature. */
typedef void (*HostOperation)(void);

/* HostResolver answers the operation registered under |name| (NUL-terminated ASCII), or null
 * when the host has no such operation. */
typedef HostOperation (*HostResolver)(const char* name);

/* The entry point the host calls once, right after loading the library. */
typedef void (*PluginMainFunction)(HostResolver resolver);

/* A host string. Opaque: the plug-in reads it through "StringGetCString" and makes new ones
 * through "REALBuildString". A null handle stands for the empty text. The plug-in neither keeps
 * nor releases handles. */
typedef struct HostStringHandle* HostString;

/* A host object the plug-in never reads (the "folderitem" parameters). */
typedef struct HostObjectHandle* HostObject;

/* A control instance. Its instance data sits at the instance's address plus the reserved word
 * of the control's ControlRecord. */
typedef struct HostControlInstance* ControlInstance;

/* A control's graphics object, and the Windows device context behind it. */
typedef struct HostGraphicsHandle* HostGraphics;
typedef void* HostDeviceContext;

/* One registered method. The handler is called with the parameters of the declaration in their
 * order: HostString for "string", HostString* for a ByRef string (the handler stores a new string
 * into the slot), int32_t for "integer", HostObject for "folderitem"; a control's method gets its
 * ControlInstance first. It returns int32_t for an "as integer" declaration, nothing otherwise.
 * The setter is always null: none of the plug-in's methods is a property. */
typedef struct MethodRecord {
  HostOperation handler;
  HostOperation setter;
  const char* declaration; /* NUL-terminated REALbasic declaration */
} MethodRecord;

/* One control property. Getter and setter -1 mean that the host reads and writes the value
 * directly in the instance data, at the offset given by param. */
typedef struct PropertyRecord {
  const char* group;
  const char* name;
  const char* type;
  uint32_t flags;
  intptr_t getter;
  intptr_t setter;
  uint32_t param;
  uint32_t unused[3];
} PropertyRecord;

/* One control event. The host may set the reserved word; the plug-in hands it to
 * "GetEventInstance" to find the application's handler. */
typedef struct EventRecord {
  const char* declaration;
  uint32_t reserved;
} EventRecord;

/* A control callback: init and paint receive the instance. */
typedef void (*ControlCallback)(ControlInstance instance);

enum { kControlCallbackCount = 24, kControlCallbackInit = 0, kControlCallbackPaint = 2 };

/* The callback table of a control: 24 entries, null where the control has no callback. */
typedef struct ControlCallbacks {
  HostOperation entries[kControlCallbackCount];
} ControlCallbacks;

enum { kControlRecordTrailingWords = 8 };

/* The description of a control class. The host may set the reserved word (the offset of the
 * instance data inside an instance) and reads nothing beyond the trailing words, which stay 0. */
typedef struct ControlRecord {
  uint32_t version;
  const char* name;
  uint32_t instanceDataSize;
  uint32_t flags;
  uint32_t toolbarPicture;
  uint32_t toolbarPicturePressed;
  uint32_t defaultWidth;
  uint32_t defaultHeight;
  const PropertyRecord* properties;
  uint32_t propertyCount;
  const MethodRecord* methods;
  uint32_t methodCount;
  EventRecord* events;
  uint32_t eventCount;
  const ControlCallbacks* callbacks;
  uint32_t reserved;
  uint32_t trailing[kControlRecordTrailingWords];
} ControlRecord;

/* A control's bounds, four 16-bit signed values in this order. */
typedef struct HostRect {
  int16_t top;
  int16_t left;
  int16_t bottom;
  int16_t right;
} HostRect;

/* The application's handler of a control event: the instance and one integer. */
typedef void (*EventHandler)(ControlInstance instance, int32_t value);

/* The host operations, by the name the resolver knows each one by. "Required" operations are
 * called without a check; for the others a null answer gives the value in brackets. */

/* "RegisterPluginVersion" (required): announces the plug-in interface version, 6. */
typedef void (*RegisterPluginVersionFunction)(int32_t version);
/* "PluginRegisterMethod" (required): makes a method callable; the record stays valid. */
typedef void (*PluginRegisterMethodFunction)(const MethodRecord* method);
/* "PluginRegisterControl" (required): makes a control class available; the host may set the
 * record's reserved word. */
typedef void (*PluginRegisterControlFunction)(ControlRecord* control);
/* "StringGetCString": the string's bytes, NUL-terminated, readable until the handler returns
 * (null). */
typedef const char* (*StringGetCStringFunction)(HostString string);
/* "StringGetByteCount": the string's length in bytes, NUL bytes inside included (0). */
typedef int32_t (*StringGetByteCountFunction)(HostString string);
/* "REALBuildString": a new string holding exactly |count| bytes from |bytes| (null). */
typedef HostString (*REALBuildStringFunction)(const char* bytes, int32_t count);
/* "GetEventInstance" (required): the application's handler of the event whose reserved word is
 * given, for this instance, or null. */
typedef EventHandler (*GetEventInstanceFunction)(ControlInstance instance, uint32_t eventReserved);
/* "GetControlBounds": fills the rectangle (nothing). */
typedef void (*GetControlBoundsFunction)(ControlInstance instance, HostRect* bounds);
/* "REALGetControlGraphics": the control's graphics object (null). */
typedef HostGraphics (*REALGetControlGraphicsFunction)(ControlInstance instance);
/* "REALGraphicsDC": the device context to draw into (null). */
typedef HostDeviceContext (*REALGraphicsDCFunction)(HostGraphics graphics);
/* "REALinRuntime": true while the application runs, false in the design environment (false). */
typedef bool (*REALinRuntimeFunction)(void);
/* "ctlPosSetter": sets one dimension; selector 2 the width, 3 the height (nothing). */
typedef void (*ctlPosSetterFunction)(ControlInstance instance, int32_t selector, int32_t value);

enum { kPosSelectorWidth = 2, kPosSelectorHeight = 3 };

#ifdef __cplusplus
}
#endif
