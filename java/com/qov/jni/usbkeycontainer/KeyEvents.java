package com.qov.jni.usbkeycontainer;

import java.nio.charset.StandardCharsets;
import java.time.Instant;
import java.util.List;
import java.util.Objects;
import java.util.concurrent.CopyOnWriteArrayList;
import java.util.concurrent.ExecutorService;
import java.util.concurrent.Executors;
import java.util.concurrent.RejectedExecutionException;

/**
 * Keys coming and going: {@link #watch(KeyEventListener)} tells a listener whenever a key of any
 * installed driver is plugged in or pulled out, until the returned subscription is closed.
 *
 * <pre>{@code
 * try (KeyEvents.Subscription s = KeyEvents.watch(e -> System.out.println(e))) {
 *   ...
 * }
 * }</pre>
 *
 * <p>The library watches each driver with a thread of its own: in the driver's {@code
 * SKF_WaitForDevEvent} when the driver has it, otherwise by listing the driver's keys every 500 ms
 * ({@link KeyEvent.Source}). One daemon thread takes the events from the library and another,
 * {@code mirol-key-events}, runs the listeners, in the order they subscribed. The first
 * subscription starts the watching, closing the last one stops it, and so does the JVM's exit.
 *
 * <p>After a key's removal, calls on its containers throw {@link KeyRemovedException}; once it is
 * back, {@link UsbKeyContainer#open(String)} and {@link UsbKeyContainer#enumerate()} find it
 * again.
 */
public final class KeyEvents {
  /** How long the reader waits in the library at a time; it is woken at once when stopped. */
  private static final long READ_WAIT_MILLIS = 1000;
  /** How long stopping waits for the reader thread; it returns at once once woken. */
  private static final long READER_JOIN_MILLIS = 1000;

  private static final Object LOCK = new Object();
  private static final List<Subscription> SUBSCRIPTIONS = new CopyOnWriteArrayList<>();
  /** The running watch; null while nobody subscribes. Guarded by LOCK. */
  private static Run run;
  /** Guarded by LOCK. */
  private static boolean hookInstalled;

  private KeyEvents() {}

  /**
   * Subscribes {@code listener} to the events of every key of every installed driver.
   *
   * @return the subscription; close it to stop receiving events
   * @throws MirolException when the drivers cannot be loaded
   */
  public static Subscription watch(KeyEventListener listener) {
    Objects.requireNonNull(listener, "listener");
    synchronized (LOCK) {
      if (run == null) {
        try {
          KeyEventsNative.start();
        } catch (RuntimeException e) {
          throw MirolException.translate(e);
        }
        run = new Run();
        if (!hookInstalled) {
          Runtime.getRuntime().addShutdownHook(
              new Thread(KeyEvents::stopAll, "mirol-key-events-shutdown"));
          hookInstalled = true;
        }
      }
      Subscription s = new Subscription(listener);
      SUBSCRIPTIONS.add(s);
      return s;
    }
  }

  /** A listener's registration; {@link #close()} ends it. */
  public static final class Subscription implements AutoCloseable {
    private final KeyEventListener listener;
    private volatile boolean closed;

    private Subscription(KeyEventListener listener) {
      this.listener = listener;
    }

    /**
     * Ends the subscription: no event reaches its listener after this returns, apart from one it
     * may be handling at that moment. Closing the last subscription stops the library's watching
     * (each driver's wait is cancelled and its thread joined). Safe to call more than once, from
     * any thread, the listener's own included.
     */
    @Override
    public void close() {
      synchronized (LOCK) {
        if (closed) {
          return;
        }
        closed = true;
        SUBSCRIPTIONS.remove(this);
        if (SUBSCRIPTIONS.isEmpty()) {
          stopLocked();
        }
      }
    }

    /** Whether {@link #close()} has run. */
    public boolean isClosed() {
      return closed;
    }
  }

  private static void stopAll() {
    synchronized (LOCK) {
      for (Subscription s : SUBSCRIPTIONS) {
        s.closed = true;
      }
      SUBSCRIPTIONS.clear();
      stopLocked();
    }
  }

  private static void stopLocked() {
    Run r = run;
    if (r == null) {
      return;
    }
    run = null;
    r.stopped = true;
    try {
      KeyEventsNative.stop(); // wakes the reader at once
    } catch (RuntimeException e) {
      report("stopping the key watch failed", e);
    }
    if (Thread.currentThread() != r.reader) {
      try {
        r.reader.join(READER_JOIN_MILLIS);
      } catch (InterruptedException e) {
        Thread.currentThread().interrupt();
      }
    }
    r.dispatcher.shutdown(); // events already handed over go to nobody: all are closed
  }

  /** One start-to-stop of the watching: the reader thread and the listeners' thread. */
  private static final class Run {
    final ExecutorService dispatcher = Executors.newSingleThreadExecutor(r -> {
      Thread t = new Thread(r, "mirol-key-events");
      t.setDaemon(true);
      return t;
    });
    final Thread reader = new Thread(this::read, "mirol-key-events-reader");
    volatile boolean stopped;

    Run() {
      reader.setDaemon(true);
      reader.start();
    }

    private void read() {
      long[] info = new long[KeyEventsNative.INFO_LENGTH];
      while (!stopped) {
        byte[] name;
        try {
          name = KeyEventsNative.nextEvent(READ_WAIT_MILLIS, info);
        } catch (RuntimeException e) {
          report("reading a key event failed", e);
          continue;
        }
        if (name == null) {
          continue; // time-out, or stopped
        }
        KeyEvent event = new KeyEvent(new String(name, StandardCharsets.UTF_8),
            info[KeyEventsNative.INFO_KIND] == 2 ? KeyEvent.Kind.REMOVED : KeyEvent.Kind.INSERTED,
            Instant.ofEpochMilli(info[KeyEventsNative.INFO_TIME]),
            info[KeyEventsNative.INFO_SOURCE] == 1 ? KeyEvent.Source.POLLING
                                                   : KeyEvent.Source.DRIVER);
        try {
          dispatcher.execute(() -> deliver(event));
        } catch (RejectedExecutionException e) {
          return; // stopped meanwhile
        }
      }
    }
  }

  private static void deliver(KeyEvent event) {
    for (Subscription s : SUBSCRIPTIONS) {
      if (s.closed) {
        continue;
      }
      try {
        s.listener.onKeyEvent(event);
      } catch (VirtualMachineError e) {
        throw e;
      } catch (Throwable t) { // one failing listener must not keep the event from the others
        report("a key event listener failed on " + event, t);
      }
    }
  }

  private static void report(String what, Throwable t) {
    System.err.println("mirol: " + what + ": " + t);
  }
}
