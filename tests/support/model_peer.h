// ModelPeer: the tests' read (and, for the Windows handle checks, write)
// access to what the key objects keep private: their driver table, driver
// handles and weak child lists.
#pragma once

#include <list>
#include <memory>

#include "model/keymodel.h"

struct ModelPeer {
  static BlkSkfFunListTag *funList(const SKFFunListHolder &object) { return object.funList_; }
  static DEVHANDLE &hDev(SKFDevice &device) { return device.hDev_; }
  static HAPPLICATION hApp(const SKFApplication &app) { return app.hApp_; }
  static HCONTAINER hContainer(const SKFContainer &container) { return container.hContainer_; }
  static const std::list<std::weak_ptr<SKFApplication>> &weakSubs(const SKFDevice &device) {
    return device.weakSubs_;
  }
  static const std::list<std::weak_ptr<SKFContainer>> &weakSubs(const SKFApplication &app) {
    return app.weakSubs_;
  }
};
