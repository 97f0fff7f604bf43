// The key object model: SKFDevice (a connected key), SKFApplication (an open
// application) and SKFContainer (an open container). Children own their
// parents through shared references; parents know children only weakly.
// Each object closes its driver handle in its destructor, child before
// parent. These classes are the only callers of the drivers.
#pragma once

#include "model/skfapplication.h"
#include "model/skfcontainer.h"
#include "model/skfdevice.h"
