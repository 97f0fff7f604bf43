package com.qov.mirol.cli;

import com.qov.jni.usbkeycontainer.KeyEvent;
import com.qov.jni.usbkeycontainer.KeyEvents;
import java.io.PrintWriter;
import java.util.Locale;
import java.util.concurrent.Callable;
import java.util.concurrent.CountDownLatch;
import picocli.CommandLine.Command;
import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Option;
import picocli.CommandLine.ParameterException;
import picocli.CommandLine.Spec;

/**
 * {@code mirol watch}: one line per key plugged in or pulled out, until interrupted or after
 * {@code --count} events: the time (UTC), {@code inserted} or {@code removed}, the device name and
 * how the event was learnt ({@code driver} or {@code polling}).
 */
@Command(name = "watch", mixinStandardHelpOptions = true,
    description = {"Prints one line per key plugged in or pulled out, until interrupted:",
        "TIME inserted|removed DEVICE driver|polling"})
final class WatchCommand implements Callable<Integer> {
  @Option(names = "--count", paramLabel = "N",
      description = "Stops after N events (default: runs until interrupted).")
  Integer count;

  @Spec CommandSpec spec;

  @Override
  public Integer call() throws InterruptedException {
    if (count != null && count < 1) {
      throw new ParameterException(spec.commandLine(), "--count must be at least 1");
    }
    PrintWriter out = spec.commandLine().getOut();
    CountDownLatch left = new CountDownLatch(count == null ? 1 : count);
    KeyEvents.Subscription subscription = KeyEvents.watch(e -> {
      out.println(line(e));
      out.flush();
      if (count != null) {
        left.countDown();
      }
    });
    try {
      System.err.println("mirol: watching the keys; interrupt to stop");
      left.await(); // without --count only an interrupt (the JVM's exit) ends this
    } finally {
      subscription.close();
    }
    return Mirol.OK;
  }

  static String line(KeyEvent e) {
    return e.time() + " " + (e.kind() == KeyEvent.Kind.INSERTED ? "inserted" : "removed") + " "
        + e.deviceName() + " " + e.source().name().toLowerCase(Locale.ROOT);
  }
}
