// SKFException: the one exception type of the library. Built from a message
// alone (our own checks, errorCode 0) or from a driver's file name, its
// non-zero result and the failed step, in which case the text names all
// three plus the code's symbolic name.
#pragma once

#include <cstdint>
#include <exception>
#include <string>

class SKFException : public std::exception {
 public:
  explicit SKFException(const std::string &msg);
  SKFException(const std::string &driverName, std::int32_t code, const std::string &msg);

  const char *what() const noexcept override { return message.c_str(); }

  std::string message;
  std::int32_t errorCode;
};

// GetErrorCodeName returns the fixed name of an SKF result code, or
// "undefined error code" for a value that has none.
const char *GetErrorCodeName(std::int32_t code);
