package com.qov.mirol.provider;

import com.qov.jni.usbkeycontainer.MirolException;
import com.qov.jni.usbkeycontainer.UsbKeyContainer;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.HashSet;
import java.util.List;
import java.util.Map;
import java.util.Set;

/**
 * The containers the provider has open, one per container of a present key, shared by every key
 * store of the process. Each load enumerates anew; containers already open are kept (so keys
 * handed out earlier stay usable and handles do not pile up), the new duplicates are closed, and
 * containers whose key is gone are closed.
 */
final class Containers {
  /** A container and the names that identify it across replugging. */
  static final class Found {
    final UsbKeyContainer container;
    final String serial;
    final String application;
    final String name;

    Found(UsbKeyContainer container, String serial, String application, String name) {
      this.container = container;
      this.serial = serial;
      this.application = application;
      this.name = name;
    }
  }

  private static final Map<String, Found> OPEN = new HashMap<>();

  private Containers() {}

  /** The containers of the keys present now, in enumeration order. */
  static synchronized List<Found> refresh() {
    List<UsbKeyContainer> found = UsbKeyContainer.enumerate();
    List<Found> result = new ArrayList<>(found.size());
    Set<String> seen = new HashSet<>();
    int next = 0;
    try {
      for (; next < found.size(); next++) {
        UsbKeyContainer fresh = found.get(next);
        String full = fresh.name(); // device:application:container
        int c = full.lastIndexOf(':');
        int a = full.lastIndexOf(':', c - 1);
        Found f = new Found(fresh, fresh.serialNumber(), full.substring(a + 1, c),
            full.substring(c + 1));
        String id = f.serial + '\0' + f.application + '\0' + f.name;
        seen.add(id);
        Found old = OPEN.get(id);
        if (old != null && alive(old.container)) {
          fresh.close();
          result.add(old);
          continue;
        }
        if (old != null) {
          old.container.close(); // stale: its key was replugged
        }
        OPEN.put(id, f);
        result.add(f);
      }
    } catch (RuntimeException | Error e) {
      for (; next < found.size(); next++) {
        found.get(next).close();
      }
      throw e;
    }
    OPEN.entrySet().removeIf(e -> {
      if (seen.contains(e.getKey())) {
        return false;
      }
      e.getValue().container.close();
      return true;
    });
    return result;
  }

  /** An open container still answers unless its key was unplugged since it was opened. */
  private static boolean alive(UsbKeyContainer c) {
    if (c.isClosed()) {
      return false;
    }
    try {
      c.remainingPinRetries();
      return true;
    } catch (MirolException | IllegalStateException e) {
      return false;
    }
  }
}
