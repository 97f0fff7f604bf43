// Wiping of secrets: the library uses the same self-wiping types as the
// software token (skf/secret.h).
#pragma once

#include "skf/secret.h"

using skf::SecretBuffer;
using skf::SecureWipe;
using skf::WipeString;
