// SKFApplication: one open application of a key. Owns its handle (closed in
// the destructor, before its device goes) and a shared reference to its
// device; knows its containers only weakly. Created by
// SKFDevice::OpenApplication.
#pragma once

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "model/skffunlistholder.h"
#include "skf/skfexception.h"
#include "skf/skftypes.h"

class SKFContainer;
class SKFDevice;

class SKFApplication : public SKFFunListHolder,
                       public std::enable_shared_from_this<SKFApplication> {
 public:
  SKFApplication(BlkSkfFunListTag *funList, const std::string &name, HAPPLICATION hApp,
                 std::shared_ptr<SKFDevice> device);
  ~SKFApplication();
  SKFApplication(const SKFApplication &) = delete;
  SKFApplication &operator=(const SKFApplication &) = delete;

  const std::string &name() const { return name_; }
  const std::shared_ptr<SKFDevice> &device() const { return device_; }

  std::vector<std::string> EnumContainerName();
  std::shared_ptr<SKFContainer> OpenContainer(const std::string &name);
  void AddWeakSub(const std::weak_ptr<SKFContainer> &sub);

  // Remaining tries of the user PIN.
  ULONG GetPINInfo();
  void VerifyUserPIN(const std::string &pin);
  // Verifies only while 4 or more tries remain, so the last three are never
  // spent; the check and the verification are one step for all threads and
  // processes of the user (per key: driver file name and device name).
  void VerifyUserPINSafety(const std::string &pin);

 private:
  std::string name_;
  HAPPLICATION hApp_ = nullptr;
  std::shared_ptr<SKFDevice> device_;
  std::list<std::weak_ptr<SKFContainer>> weakSubs_;

  friend struct ModelPeer;
};
