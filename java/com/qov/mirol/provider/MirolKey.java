package com.qov.mirol.provider;

import java.security.Key;

/** A key of a mirol key store: a reference to a key pair that stays on the USB key. */
public interface MirolKey extends Key {
  /** The key store alias of the key pair. */
  String alias();

  /** True for the container's signing key pair, false for its encryption key pair. */
  boolean isSigningPair();
}
