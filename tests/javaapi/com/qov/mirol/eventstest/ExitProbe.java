package com.qov.mirol.eventstest;

import com.qov.jni.usbkeycontainer.KeyEvents;

/**
 * ExitProbe: run against the test driver whose wait for device events returns only when
 * cancelled. Closes a subscription (which must take under 1 s), then leaves a second one open and
 * returns from main: the JVM's exit must end it. exit_probe.sh measures the exit.
 */
public final class ExitProbe {
  private ExitProbe() {}

  public static void main(String[] args) throws Exception {
    KeyEvents.Subscription first = KeyEvents.watch(e -> {});
    Thread.sleep(300); // time for the driver's wait to begin; the driver says when it does
    long start = System.nanoTime();
    first.close();
    long closeMillis = (System.nanoTime() - start) / 1_000_000;
    System.out.println("close took " + closeMillis + " ms");
    if (closeMillis >= 1000) {
      System.exit(1);
    }
    KeyEvents.watch(e -> {}); // left open on purpose
    Thread.sleep(300);
    System.out.println("exiting");
  }
}
