package com.qov.mirol.apitest;

import static org.junit.jupiter.api.Assertions.assertFalse;

import com.qov.jni.usbkeycontainer.UsbKeyContainer;
import com.qov.jni.usbkeycontainer.UsbKeyContainer.CONTAINER_TYPE;
import com.qov.mirol.testsupport.SoftTokenFixture;
import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.List;
import java.util.function.BooleanSupplier;

/** Token: what the tests know of the software token that {@link SoftTokenFixture} made. */
public final class Token {
  private Token() {}

  /** The user PIN the fixture gave the token. */
  public static char[] pin() {
    return SoftTokenFixture.pin().toCharArray();
  }

  /** The first container of the given type; the token has one SM2 and one RSA container. */
  public static UsbKeyContainer first(List<UsbKeyContainer> all, CONTAINER_TYPE type) {
    for (UsbKeyContainer c : all) {
      if (c.type() == type) {
        return c;
      }
    }
    throw new AssertionError("the token has no " + type + " container: " + all);
  }

  /** How many containers this process has closed, from the token's call trace. */
  public static long containerCloses() {
    Path trace = Path.of(System.getProperty("mirol.test.trace"));
    String me = " pid=" + ProcessHandle.current().pid();
    try {
      if (!Files.exists(trace)) {
        return 0;
      }
      try (var lines = Files.lines(trace)) {
        return lines.filter(l -> l.startsWith("SKF_CloseContainer ") && l.endsWith(me)).count();
      }
    } catch (IOException e) {
      throw new AssertionError("cannot read the token trace " + trace, e);
    }
  }

  /**
   * Waits until the condition holds. The bound only keeps a broken build from hanging; no test
   * depends on how long anything takes.
   */
  public static void await(String what, BooleanSupplier condition) throws InterruptedException {
    for (int i = 0; i < 60_000 && !condition.getAsBoolean(); i++) {
      Thread.sleep(1);
    }
    assertFalse(!condition.getAsBoolean(), "never happened: " + what);
  }
}
