#include "host/box_control.h"

namespace korvalin::host {
namespace {

const ControlCallbacks kBoxCallbacks = {};

ControlRecord gBoxRecord = {
    .version = 6,
    .name = "Box",
    .instanceDataSize = 4,
    .flags = 0,
    .toolbarPicture = 128,
    .toolbarPicturePressed = 129,
    .defaultWidth = 32,
    .defaultHeight = 32,
    .properties = nullptr,
    .propertyCount = 0,
    .methods = nullptr,
    .methodCount = 0,
    .events = nullptr,
    .eventCount = 0,
    .callbacks = &kBoxCallbacks,
    .reserved = 0,
    .trailing = {},
};

}  // namespace

ControlRecord* BoxControlRecord() { return &gBoxRecord; }

}  // namespace korvalin::host
