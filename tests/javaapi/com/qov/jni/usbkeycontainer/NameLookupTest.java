package com.qov.jni.usbkeycontainer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import java.util.List;
import org.junit.jupiter.api.Test;

/** Finding a container by full name when the parts themselves may contain ":". */
class NameLookupTest {
  // Application "A" with container "b:c", and application "A:b" with container "c".
  private static final List<String> NAMES =
      List.of("dev:A:b:c", "dev:MIROL_APP:sm2", "dev:A:b:c", "dev:MIROL_APP:rsa");

  @Test
  void uniqueAndMissingNames() {
    assertEquals(1, UsbKeyContainer.indexOfName(NAMES, "dev:MIROL_APP:sm2"));
    assertEquals(3, UsbKeyContainer.indexOfName(NAMES, "dev:MIROL_APP:rsa"));
    assertEquals(-1, UsbKeyContainer.indexOfName(NAMES, "dev:MIROL_APP"));
    assertEquals(-1, UsbKeyContainer.indexOfName(List.of(), "dev:A:b:c"));
  }

  @Test
  void anAmbiguousNameIsRefusedWithItsCandidates() {
    IllegalArgumentException e = assertThrows(
        IllegalArgumentException.class, () -> UsbKeyContainer.indexOfName(NAMES, "dev:A:b:c"));
    assertEquals("the container name dev:A:b:c is ambiguous: #0, #2 all have it;"
            + " name the container by its index instead",
        e.getMessage());
  }
}
