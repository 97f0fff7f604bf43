// SKFFunListHolder: the first base of the three key objects, holding the
// driver table they call through. Only the object model calls drivers; the
// table is borrowed from g_skfDriveList and never null.
#pragma once

#include "skf/skfdriver.h"

// ModelPeer: the tests' window on the objects' handles and tables (defined
// by the tests only).
struct ModelPeer;

class SKFFunListHolder {
 protected:
  explicit SKFFunListHolder(BlkSkfFunListTag *funList) : funList_(funList) {}
  BlkSkfFunListTag *funList_;

  friend struct ModelPeer;
};
