package com.qov.mirol.eventstest;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertFalse;
import static org.junit.jupiter.api.Assertions.assertInstanceOf;
import static org.junit.jupiter.api.Assertions.assertNotNull;
import static org.junit.jupiter.api.Assertions.assertNull;
import static org.junit.jupiter.api.Assertions.assertThrows;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.qov.jni.usbkeycontainer.KeyEvent;
import com.qov.jni.usbkeycontainer.KeyEvents;
import com.qov.jni.usbkeycontainer.KeyRemovedException;
import com.qov.jni.usbkeycontainer.UsbKeyContainer;
import com.qov.jni.usbkeycontainer.UsbKeyContainer.CONTAINER_TYPE;
import java.nio.charset.StandardCharsets;
import java.security.KeyStore;
import java.security.PrivateKey;
import java.security.Provider;
import java.security.UnrecoverableKeyException;
import java.util.ArrayList;
import java.util.Collections;
import java.util.List;
import java.util.ServiceLoader;
import java.util.concurrent.BlockingQueue;
import java.util.concurrent.LinkedBlockingQueue;
import java.util.concurrent.TimeUnit;
import org.junit.jupiter.api.Test;

/**
 * KeyEventsTest: keys coming and going on the software token, under -Xcheck:jni: `mirol-softkey
 * unplug` and `plug` reach listeners within 2 s, once each and in order; a removed key's container
 * fails with the typed error and the key works again once back; a throwing listener does not stop
 * the others; the SKF key store follows the key.
 */
class KeyEventsTest {
  private static final long ARRIVES_MS = 2000; // the bound the events must meet
  private static final byte[] DIGEST = new byte[32];

  @Test
  void removalThenInsertionArriveOnceInOrderAndTheKeyWorksAgain() throws Exception {
    BlockingQueue<KeyEvent> events = new LinkedBlockingQueue<>();
    List<String> threads = Collections.synchronizedList(new ArrayList<>());
    String name;
    try (UsbKeyContainer c = sm2()) {
      name = c.name();
      String device = name.substring(0, name.indexOf(':'));
      c.login(pin());
      assertEquals(64, c.sign(DIGEST).length); // r || s
      try (KeyEvents.Subscription s = KeyEvents.watch(e -> {
        Thread t = Thread.currentThread();
        threads.add(t.getName() + (t.isDaemon() ? "/daemon" : ""));
        events.add(e);
      })) {
        long removedAfter = tool("unplug");
        KeyEvent removed = next(events, "removed");
        System.out.println("removal reported " + millisSince(removedAfter) + " ms after the tool");
        assertEquals(device, removed.deviceName());
        assertEquals(KeyEvent.Kind.REMOVED, removed.kind());
        assertEquals(KeyEvent.Source.DRIVER, removed.source());

        assertThrows(KeyRemovedException.class, () -> c.sign(DIGEST));

        long insertedAfter = tool("plug");
        KeyEvent inserted = next(events, "inserted");
        System.out.println("insertion reported " + millisSince(insertedAfter) + " ms after the tool");
        assertEquals(device, inserted.deviceName());
        assertEquals(KeyEvent.Kind.INSERTED, inserted.kind());
        assertFalse(inserted.time().isBefore(removed.time()));
        assertNull(events.poll(300, TimeUnit.MILLISECONDS), "each change is reported once");
        assertFalse(s.isClosed());
      }
      // the close of the removed key's container follows at the end of try: no crash
    }
    assertEquals(List.of("mirol-key-events/daemon", "mirol-key-events/daemon"), threads);
    try (UsbKeyContainer again = UsbKeyContainer.open(name)) {
      again.login(pin());
      assertEquals(64, again.sign(DIGEST).length);
    }
  }

  @Test
  void aThrowingListenerDoesNotStopTheOthersAndClosedOnesHearNothing() throws Exception {
    BlockingQueue<KeyEvent> second = new LinkedBlockingQueue<>();
    BlockingQueue<KeyEvent> closedOne = new LinkedBlockingQueue<>();
    KeyEvents.Subscription gone = KeyEvents.watch(closedOne::add);
    KeyEvents.Subscription failing = KeyEvents.watch(e -> {
      throw new IllegalStateException("listener failure on purpose");
    });
    KeyEvents.Subscription hearing = KeyEvents.watch(second::add);
    try {
      gone.close();
      tool("unplug");
      assertEquals(KeyEvent.Kind.REMOVED, next(second, "removed").kind());
      tool("plug");
      assertEquals(KeyEvent.Kind.INSERTED, next(second, "inserted").kind());
    } finally {
      failing.close();
      hearing.close();
    }
    assertTrue(gone.isClosed());
    assertNull(closedOne.poll(), "a closed subscription hears nothing");
  }

  @Test
  void theKeyStoreFollowsTheKey() throws Exception {
    KeyStore ks = KeyStore.getInstance("SKF", provider());
    ks.load(null, null);
    int all = ks.size();
    assertTrue(all > 0);
    String alias = Collections.list(ks.aliases()).get(0);
    BlockingQueue<KeyEvent> events = new LinkedBlockingQueue<>();
    KeyEvents.Subscription s = KeyEvents.watch(events::add);
    try {
      tool("unplug");
      next(events, "removed"); // the key store heard it first: it subscribed first
      assertEquals(0, ks.size(), "no entries while the key is out");
      assertFalse(ks.containsAlias(alias));
      UnrecoverableKeyException e =
          assertThrows(UnrecoverableKeyException.class, () -> ks.getKey(alias, pin()));
      assertInstanceOf(KeyRemovedException.class, e.getCause(), "getKey names the removal");
      tool("plug");
      next(events, "inserted");
      assertEquals(all, ks.size());
      assertNotNull((PrivateKey) ks.getKey(alias, pin()));
    } finally {
      s.close();
    }
  }

  private static KeyEvent next(BlockingQueue<KeyEvent> events, String what)
      throws InterruptedException {
    KeyEvent e = events.poll(ARRIVES_MS, TimeUnit.MILLISECONDS);
    assertNotNull(e, "no " + what + " event within " + ARRIVES_MS + " ms");
    return e;
  }

  private static UsbKeyContainer sm2() {
    List<UsbKeyContainer> all = UsbKeyContainer.enumerate();
    UsbKeyContainer found = null;
    for (UsbKeyContainer c : all) {
      if (found == null && c.type() == CONTAINER_TYPE.CONTAINER_SM2) {
        found = c;
      } else {
        c.close();
      }
    }
    assertNotNull(found, "the token has an SM2 container");
    return found;
  }

  private static long millisSince(long since) {
    return (System.nanoTime() - since) / 1_000_000;
  }

  /** Runs mirol-softkey; returns System.nanoTime() at its end. */
  private static long tool(String... args) throws Exception {
    String[] command = new String[args.length + 1];
    command[0] = System.getProperty("mirol.test.tool");
    System.arraycopy(args, 0, command, 1, args.length);
    Process p = new ProcessBuilder(command).redirectErrorStream(true).start();
    String out = new String(p.getInputStream().readAllBytes(), StandardCharsets.UTF_8);
    assertEquals(0, p.waitFor(), String.join(" ", args) + ": " + out);
    return System.nanoTime();
  }

  private static char[] pin() {
    return System.getProperty("mirol.test.pin").toCharArray();
  }

  private static Provider provider() {
    for (Provider p : ServiceLoader.load(Provider.class)) {
      if (p.getName().equals("Mirol")) {
        return p;
      }
    }
    throw new AssertionError("no provider Mirol in META-INF/services of the class path");
  }
}
