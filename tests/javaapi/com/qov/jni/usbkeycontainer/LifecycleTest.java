package com.qov.jni.usbkeycontainer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.qov.jni.usbkeycontainer.UsbKeyContainer.HASH_TYPE;
import com.qov.mirol.apitest.Token;
import com.qov.mirol.testsupport.SoftTokenFixture;
import java.util.ArrayList;
import java.util.List;
import java.util.NoSuchElementException;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.atomic.AtomicReference;
import java.util.function.Consumer;
import java.util.stream.Collectors;
import java.util.stream.Stream;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.extension.ExtendWith;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * LifecycleTest: a container's native handle is released exactly once, by close() or by the
 * cleaner, never under a running call; calls after close fail clearly. In this package for the
 * hooks that show a running call and a waiting close.
 */
@ExtendWith(SoftTokenFixture.PerClass.class)
class LifecycleTest {
  private static final byte[] DATA = new byte[32];

  static Stream<Arguments> calls() {
    List<Arguments> table = new ArrayList<>();
    add(table, "serialNumber", UsbKeyContainer::serialNumber);
    add(table, "name", UsbKeyContainer::name);
    add(table, "type", UsbKeyContainer::type);
    add(table, "bitLength", c -> c.bitLength(true));
    add(table, "certificateBytes", c -> c.certificateBytes(false));
    add(table, "certificate", c -> {
      try {
        c.certificate(true);
      } catch (java.security.cert.CertificateException e) {
        throw new AssertionError(e);
      }
    });
    add(table, "lock", c -> c.lock(0));
    add(table, "unlock", UsbKeyContainer::unlock);
    add(table, "verifyPin", c -> c.verifyPin(new char[] {'0'}));
    add(table, "remainingPinRetries", UsbKeyContainer::remainingPinRetries);
    add(table, "digest", c -> c.digest(DATA, HASH_TYPE.HASH_SM3));
    add(table, "sm2Digest", c -> c.sm2Digest(DATA, DATA));
    add(table, "sign", c -> c.sign(DATA));
    add(table, "verify", c -> c.verify(DATA, DATA));
    add(table, "signMessage", c -> c.signMessage(DATA));
    add(table, "verifyMessage", c -> c.verifyMessage(DATA, DATA));
    add(table, "encrypt", c -> c.encrypt(false, DATA));
    add(table, "decrypt", c -> c.decrypt(false, DATA));
    return table.stream();
  }

  private static void add(List<Arguments> table, String name, Consumer<UsbKeyContainer> call) {
    table.add(Arguments.of(name, call));
  }

  @ParameterizedTest(name = "{0}")
  @MethodSource("calls")
  void everyCallAfterCloseFailsClearly(String name, Consumer<UsbKeyContainer> call) {
    List<UsbKeyContainer> all = UsbKeyContainer.enumerate();
    try {
      UsbKeyContainer c = all.get(0);
      String containerName = c.name();
      c.close();
      IllegalStateException e = assertThrows(IllegalStateException.class, () -> call.accept(c));
      assertEquals(
          "UsbKeyContainer " + containerName + " is closed; enumerate the containers again",
          e.getMessage());
      assertEquals(0, c.cppObjPtr, "a stray native call finds no handle");
    } finally {
      UsbKeyContainer.closeAll(all);
    }
  }

  @Test
  void openKeepsTheNamedContainerAndClosesTheOthers() {
    List<UsbKeyContainer> all = UsbKeyContainer.enumerate();
    List<String> names = names(all);
    UsbKeyContainer.closeAll(all);
    String wanted = names.get(names.size() - 1);
    long before = Token.containerCloses();
    try (UsbKeyContainer c = UsbKeyContainer.open(wanted)) {
      assertEquals(wanted, c.name());
      assertTrue(c.remainingPinRetries() > 0);
      assertEquals(before + names.size() - 1, Token.containerCloses());
    }
    assertEquals(before + names.size(), Token.containerCloses());

    NoSuchElementException e =
        assertThrows(NoSuchElementException.class, () -> UsbKeyContainer.open("no:such:name"));
    assertEquals("no container named no:such:name; found " + names, e.getMessage());
    assertEquals(before + 2 * names.size(), Token.containerCloses());
  }

  @Test
  void closeIsIdempotentAndReleasesEachHandleOnce() {
    long before = Token.containerCloses();
    List<UsbKeyContainer> all = UsbKeyContainer.enumerate();
    UsbKeyContainer c = all.get(0);
    assertFalse(c.isClosed());
    c.close();
    c.close();
    assertTrue(c.isClosed());
    assertTrue(c.toString().endsWith(", closed]"), c.toString());
    assertEquals(before + 1, Token.containerCloses());
    UsbKeyContainer.closeAll(all);
    assertEquals(before + all.size(), Token.containerCloses());
  }

  @Test
  void concurrentClosesAndCallsReleaseEachHandleOnce() throws Exception {
    long before = Token.containerCloses();
    List<UsbKeyContainer> all = UsbKeyContainer.enumerate();
    CountDownLatch start = new CountDownLatch(1);
    List<Thread> threads = new ArrayList<>();
    AtomicReference<Throwable> unexpected = new AtomicReference<>();
    for (int t = 0; t < 8; t++) {
      boolean closer = t % 2 == 0;
      Thread thread = new Thread(() -> {
        try {
          start.await();
          for (UsbKeyContainer c : all) {
            if (closer) {
              c.close();
            } else {
              try {
                c.remainingPinRetries();
                c.serialNumber();
              } catch (IllegalStateException closedMeanwhile) {
                // the one acceptable failure
              }
            }
          }
        } catch (Throwable e) {
          unexpected.compareAndSet(null, e);
        }
      });
      thread.start();
      threads.add(thread);
    }
    start.countDown();
    for (Thread thread : threads) {
      thread.join();
    }
    assertNull(unexpected.get());
    assertTrue(all.stream().allMatch(UsbKeyContainer::isClosed));
    assertEquals(before + all.size(), Token.containerCloses());
  }

  @Test
  void closeWaitsForACallThatIsStillRunning() throws Exception {
    // Two enumerations are two connections to the key; the key's lock, held by the first, keeps
    // a lock call through the second waiting inside the driver.
    List<UsbKeyContainer> holders = UsbKeyContainer.enumerate();
    List<UsbKeyContainer> others = UsbKeyContainer.enumerate();
    try {
      UsbKeyContainer holder = holders.get(0);
      UsbKeyContainer waiter = others.get(0);
      holder.lock(10_000);
      AtomicReference<Throwable> callFailure = new AtomicReference<>();
      Thread caller = new Thread(() -> {
        try {
          waiter.lock(120_000);
        } catch (Throwable e) {
          callFailure.set(e);
        }
      });
      caller.start();
      Token.await("the lock call runs", () -> waiter.runningCalls() == 1);
      Thread closer = new Thread(waiter::close);
      closer.start();
      Token.await("close waits", () -> waiter.isWaiting(closer));

      assertFalse(waiter.isClosed(), "close went ahead under a running call");
      assertTrue(caller.isAlive() && closer.isAlive());
      holder.unlock();
      caller.join();
      closer.join();

      assertNull(callFailure.get(), "the running call completed normally");
      assertTrue(waiter.isClosed());
      assertThrows(IllegalStateException.class, waiter::unlock);
    } finally {
      UsbKeyContainer.closeAll(others);
      UsbKeyContainer.closeAll(holders);
    }
  }

  @Test
  void theCleanerReleasesAContainerNobodyClosed() throws Exception {
    long before = Token.containerCloses();
    int dropped = enumerateAndDrop();
    Token.await("the cleaner closes " + dropped + " containers", () -> {
      System.gc();
      return Token.containerCloses() >= before + dropped;
    });
    assertEquals(before + dropped, Token.containerCloses());
  }

  private static int enumerateAndDrop() {
    return UsbKeyContainer.enumerate().size();
  }

  @Test
  void lockedEnumerationFindsTheSameContainersAndLeavesTheKeyUnlocked() {
    List<UsbKeyContainer> plain = UsbKeyContainer.enumerate();
    List<UsbKeyContainer> locked = UsbKeyContainer.enumerate(10_000);
    try {
      assertEquals(names(plain), names(locked));
      plain.get(0).lock(0); // no wait: nobody holds the key's lock now
      plain.get(0).unlock();
    } finally {
      UsbKeyContainer.closeAll(plain);
      UsbKeyContainer.closeAll(locked);
    }
  }

  private static List<String> names(List<UsbKeyContainer> all) {
    return all.stream().map(UsbKeyContainer::name).collect(Collectors.toList());
  }
}
