package com.qov.jni.usbkeycontainer;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Paths;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.Locale;
import java.util.concurrent.atomic.AtomicLong;

/**
 * The benchmark harness (scripts/bench): our natives against the same driver calls made from C
 * on the same token, against the JNI floor, and the SM2 signing throughput from one and two
 * threads ("bench"); or the soak ("soak"): a million calls of the cheap natives and ten thousand
 * enumerations, with the resident memory and the token's open handles before and after. Prints
 * markdown table rows and one "target" line per goal. In this package so that it can call the
 * natives themselves, without the public API's checks in between.
 */
final class NativeBench {
  static native String directOpen(String device, String app, String sm2, String rsa);

  static native void directClose();

  static native long directLoop(int op, int iterations);

  static native long openHandles();

  static native long mallocInUse();

  static native void trimHeap();

  // settledRssKiB: the resident size after a collection and with the C
  // heap's free memory given back (what stays is in use somewhere).
  static long settledRssKiB() throws IOException {
    System.gc();
    trimHeap();
    return rssKiB();
  }

  native void floorEmpty();

  static native long floorField(Object container);

  static native byte[] floorWork(Object container, byte[] a, byte[] b, int outLen);

  static native byte[] floorPin32Return64(byte[] in);

  static native Object floorContainerType(Object container);

  static native String floorSerialNumber(Object container);

  static native byte[] floorDigest(Object container, byte[] data, Object hashType);

  static volatile Object sink;

  /** Names the driver of this run in tables and targets ("" for the software token). */
  static final String LABEL = System.getProperty("bench.label", "");

  static String labelled(String name) {
    return LABEL.isEmpty() ? name : name + "_" + LABEL;
  }

  interface Body {
    void run(int n);
  }

  private NativeBench() {}

  static long time(Body body, int n) {
    long start = System.nanoTime();
    body.run(n);
    return System.nanoTime() - start;
  }

  static double median(double[] v) {
    double[] s = v.clone();
    Arrays.sort(s);
    return s[s.length / 2];
  }

  /**
   * What our padding of nativeEncrypt (RSA) costs beyond the direct loop's (bench_padding, passed
   * by scripts/bench): a uniform non-zero filler drawn by rejection, and the wiped block.
   */
  static final double RSA_PAD_EXTRA_NS =
      Math.max(0, Double.parseDouble(System.getProperty("bench.rsaPadExtraNs", "0")));

  /** The interquartile range: how far the middle half of the pairs spread. */
  static double spread(double[] v) {
    double[] s = v.clone();
    Arrays.sort(s);
    return s[(3 * s.length) / 4] - s[s.length / 4];
  }

  static String fmt(double v) {
    return String.format(Locale.ROOT, "%.0f", v);
  }

  static String fmt2(double v) {
    return String.format(Locale.ROOT, "%.2f", v);
  }

  static String target(String name, String measured, String goal, boolean met) {
    return "target " + name + ": " + measured + " vs " + goal + ": " + (met ? "met" : "missed");
  }

  public static void main(String[] args) throws Exception {
    System.loadLibrary("mirol_bench_jni");
    UsbKeyContainer[] all = UsbKeyContainer.nativeEnumContainer(false, 0);
    UsbKeyContainer sm2 = null;
    UsbKeyContainer rsa = null;
    for (UsbKeyContainer c : all) {
      if (c.nativeContainerType() == UsbKeyContainer.CONTAINER_TYPE.CONTAINER_SM2 && sm2 == null) {
        sm2 = c;
      } else if (c.nativeContainerType() == UsbKeyContainer.CONTAINER_TYPE.CONTAINER_RSA
          && rsa == null) {
        rsa = c;
      }
    }
    if (sm2 == null || rsa == null) {
      throw new IllegalStateException("the token needs an SM2 and an RSA container");
    }
    String pin = System.getenv("MIROL_SOFTKEY_PIN");
    if (pin == null || !sm2.nativeVerifyPin(pin)) {
      throw new IllegalStateException("MIROL_SOFTKEY_PIN does not open the token");
    }
    boolean soak = args.length > 0 && args[0].equals("soak");
    if (soak) {
      soak(sm2, rsa, args.length > 1 ? Long.parseLong(args[1]) : 1_000_000L,
          args.length > 2 ? Integer.parseInt(args[2]) : 10_000);
    } else if (args.length > 0 && args[0].equals("scaling")) {
      scaling(sm2);
    } else {
      bench(sm2, rsa);
    }
    for (UsbKeyContainer c : all) {
      UsbKeyContainer.ReleaseCppObjPtr(c.cppObjPtr);
      c.cppObjPtr = 0;
    }
    if (soak) {
      long left = openHandles();
      System.out.println(target("soak_handles_left_open", left + "", "0", left == 0));
    }
  }

  // One native, its driver calls from C, and its floor, measured in rounds.
  static final class Case {
    final String name;
    final Body ours;
    final int op;
    final Body floor;
    final int n;

    Case(String name, Body ours, int op, Body floor, int n) {
      this.name = name;
      this.ours = ours;
      this.op = op;
      this.floor = floor;
      this.n = n;
    }
  }

  static void bench(UsbKeyContainer sm2, UsbKeyContainer rsa) throws Exception {
    String[] parts = sm2.nativeContainerNmae().split(":", 3);
    String rsaName = rsa.nativeContainerNmae().split(":", 3)[2];
    String error = directOpen(parts[0], parts[1], parts[2], rsaName);
    if (!error.isEmpty()) {
      throw new IllegalStateException("direct driver calls: " + error);
    }
    byte[] d32 = new byte[32];
    Arrays.fill(d32, (byte) 0x21);
    byte[] sig = sm2.nativeSign(d32);
    byte[] plain = new byte[16];
    NativeBench self = new NativeBench();
    final UsbKeyContainer s = sm2;
    final UsbKeyContainer r = rsa;
    List<Case> cases = new ArrayList<>();
    cases.add(new Case("nativeContainerType", n -> {
      for (int i = 0; i < n; i++) sink = s.nativeContainerType();
    }, 0, n -> {
      for (int i = 0; i < n; i++) sink = floorContainerType(s);
    }, 20000));
    cases.add(new Case("nativeSerialNumber", n -> {
      for (int i = 0; i < n; i++) sink = s.nativeSerialNumber();
    }, 1, n -> {
      for (int i = 0; i < n; i++) sink = floorSerialNumber(s);
    }, 20000));
    cases.add(new Case("nativeDigestHash_32B", n -> {
      for (int i = 0; i < n; i++) sink = s.nativeDigestHash(d32, UsbKeyContainer.HASH_TYPE.HASH_SHA256);
    }, 2, n -> {
      for (int i = 0; i < n; i++) sink = floorDigest(s, d32, UsbKeyContainer.HASH_TYPE.HASH_SHA256);
    }, 5000));
    cases.add(new Case("nativeSign_SM2", n -> {
      for (int i = 0; i < n; i++) sink = s.nativeSign(d32);
    }, 3, n -> {
      for (int i = 0; i < n; i++) sink = floorWork(s, d32, null, 64);
    }, 100));
    cases.add(new Case("nativeVerify_SM2", n -> {
      for (int i = 0; i < n; i++) sink = s.nativeVerify(d32, sig);
    }, 4, n -> {
      for (int i = 0; i < n; i++) sink = floorWork(s, d32, sig, 0);
    }, 100));
    cases.add(new Case("nativeEncrypt_RSA", n -> {
      for (int i = 0; i < n; i++) sink = r.nativeEncrypt(false, plain);
    }, 5, n -> {
      for (int i = 0; i < n; i++) sink = floorWork(r, plain, null, 256);
    }, 100));

    // Warm-up: every body until the JIT has compiled it.
    for (int w = 0; w < 3; w++) {
      for (Case c : cases) {
        c.ours.run(Math.max(c.n / 4, 50));
        check(directLoop(c.op, Math.max(c.n / 4, 50)), c.name);
        c.floor.run(c.n);
      }
    }
    int rounds = 9;
    Body empty = n -> {
      for (int i = 0; i < n; i++) self.floorEmpty();
    };
    Body field = n -> {
      for (int i = 0; i < n; i++) sink = floorField(s);
    };
    Body pin = n -> {
      for (int i = 0; i < n; i++) sink = floorPin32Return64(d32);
    };
    double[] emptyNs = new double[rounds];
    double[] fieldNs = new double[rounds];
    double[] pinNs = new double[rounds];
    for (int round = 0; round < rounds; round++) {
      emptyNs[round] = time(empty, 100000) / 100000.0;
      fieldNs[round] = time(field, 100000) / 100000.0;
      pinNs[round] = time(pin, 100000) / 100000.0;
    }
    String driver = LABEL.isEmpty() ? "software token" : LABEL;
    System.out.println("| JNI floor (" + driver + " run) | ns/op |");
    System.out.println("|---|---:|");
    System.out.println("| empty native | " + fmt2(median(emptyNs)) + " |");
    System.out.println("| read cppObjPtr (class, field ID, field) | " + fmt2(median(fieldNs)) + " |");
    System.out.println("| pin 32-byte array, return new 64-byte array | " + fmt2(median(pinNs)) + " |");
    System.out.println();
    System.out.println("| native (" + driver + ") | ours ns/op | direct C ns/op | ratio | overhead ns | spread ns | floor ns | overhead / floor |");
    System.out.println("|---|---:|---:|---:|---:|---:|---:|---:|");
    List<String> targets = new ArrayList<>();
    for (Case c : cases) {
      // Pairs of adjacent batches, ours and direct C in alternating order,
      // so that a change of the machine's speed falls on both alike; the
      // overhead is the median of the pairs' differences.
      int per = c.n / 10;
      int pairs = c.n <= 1000 ? 300 : 60;
      double[] ours = new double[pairs];
      double[] direct = new double[pairs];
      double[] over = new double[pairs];
      double[] floor = new double[pairs];
      for (int p = 0; p < pairs; p++) {
        long tOurs;
        long tDirect;
        if ((p & 1) == 0) {
          tOurs = time(c.ours, per);
          tDirect = check(directLoop(c.op, per), c.name);
        } else {
          tDirect = check(directLoop(c.op, per), c.name);
          tOurs = time(c.ours, per);
        }
        floor[p] = time(c.floor, per) / (double) per;
        ours[p] = tOurs / (double) per;
        direct[p] = tDirect / (double) per;
        over[p] = ours[p] - direct[p];
      }
      double o = median(over);
      double f = median(floor);
      double mo = median(ours);
      double md = median(direct);
      double spread = spread(over);
      System.out.println("| " + c.name + " | " + fmt(mo) + " | " + fmt(md) + " | " + fmt2(mo / md)
          + " | " + fmt(o) + " | " + fmt(spread) + " | " + fmt(f) + " | " + fmt2(o / f) + " |");
      if (LABEL.isEmpty()) {
        // On the software token the pairs' spread is as large as the
        // overhead or larger (the table shows both): no target here; the
        // null-driver run measures these natives.
        continue;
      }
      // nativeEncrypt must pad with a uniform non-zero filler and wipe the
      // block; the direct loop does neither, so that work joins the floor.
      double extra = c.name.equals("nativeEncrypt_RSA") ? RSA_PAD_EXTRA_NS : 0;
      double goal = 1.5 * f + extra;
      targets.add(target(labelled(c.name + "_overhead"), fmt(o) + " ns",
          "<= 1.5 x floor " + fmt(f) + " ns" + (extra > 0 ? " + padding " + fmt(extra) + " ns" : "")
              + " = " + fmt(goal) + " ns", o <= goal));
    }
    System.out.println();
    directClose();

    if (LABEL.isEmpty()) {
      scaling(s);
    }
    for (String t : targets) {
      System.out.println(t);
    }
  }

  // scaling: SM2 signatures per second on one container from 1 and 2
  // threads, each measured twice, alternately; prints its table. No target:
  // a key runs one command at a time, so two threads on one key gain
  // nothing with real hardware (the 4-key run measures what does scale).
  static void scaling(UsbKeyContainer s) throws Exception {
    byte[] d32 = new byte[32];
    signRate(s, d32, 1);  // warm-up
    double one = signRate(s, d32, 1);
    double two = signRate(s, d32, 2);
    one = (one + signRate(s, d32, 1)) / 2;
    two = (two + signRate(s, d32, 2)) / 2;
    // What the machine gives two threads right now: plain Java arithmetic.
    double cpuOne = cpuRate(1);
    double cpuTwo = cpuRate(2);
    String driver = LABEL.isEmpty() ? "software token" : LABEL;
    System.out.println("| SM2 signing on one container (" + driver + ") | signatures/s |");
    System.out.println("|---|---:|");
    System.out.println("| 1 thread | " + fmt(one) + " |");
    System.out.println("| 2 threads | " + fmt(two) + " |");
    System.out.println("| for comparison: plain Java arithmetic, 2 threads over 1 | "
        + fmt2(cpuTwo / cpuOne) + " x |");
    System.out.println();
  }

  static long check(long ns, String name) {
    if (ns < 0) {
      throw new IllegalStateException("direct driver calls failed for " + name);
    }
    return ns;
  }

  static double signRate(UsbKeyContainer c, byte[] d32, int threads) throws Exception {
    final long millis = 1500;
    AtomicLong done = new AtomicLong();
    Thread[] ts = new Thread[threads];
    final long end = System.nanoTime() + millis * 1_000_000L;
    for (int t = 0; t < threads; t++) {
      ts[t] = new Thread(() -> {
        long k = 0;
        while (System.nanoTime() < end) {
          sink = c.nativeSign(d32);
          k++;
        }
        done.addAndGet(k);
      });
    }
    long start = System.nanoTime();
    for (Thread t : ts) t.start();
    for (Thread t : ts) t.join();
    return done.get() / ((System.nanoTime() - start) / 1e9);
  }

  static volatile long cpuSink;

  static double cpuRate(int threads) throws Exception {
    final long end = System.nanoTime() + 1_500_000_000L;
    AtomicLong done = new AtomicLong();
    Thread[] ts = new Thread[threads];
    for (int t = 0; t < threads; t++) {
      ts[t] = new Thread(() -> {
        long k = 0;
        long x = 1;
        while (System.nanoTime() < end) {
          for (int i = 0; i < 10_000; i++) {
            x = x * 6364136223846793005L + 1442695040888963407L;
          }
          k++;
        }
        cpuSink = x;
        done.addAndGet(k);
      });
    }
    long start = System.nanoTime();
    for (Thread t : ts) t.start();
    for (Thread t : ts) t.join();
    return done.get() / ((System.nanoTime() - start) / 1e9);
  }

  static long rssKiB() throws IOException {
    for (String line : Files.readAllLines(Paths.get("/proc/self/status"))) {
      if (line.startsWith("VmRSS:")) {
        return Long.parseLong(line.replaceAll("[^0-9]", ""));
      }
    }
    return -1;
  }

  static void cheapCalls(UsbKeyContainer s, UsbKeyContainer r, long n) {
    for (long i = 0; i < n; i++) {
      switch ((int) (i % 4)) {
        case 0:
          sink = s.nativeContainerType();
          break;
        case 1:
          sink = s.nativeContainerNmae();
          break;
        case 2:
          sink = r.nativeBitLen(true);
          break;
        default:
          sink = s.nativeSerialNumber();
          break;
      }
    }
  }

  static void enumerations(int n) {
    for (int i = 0; i < n; i++) {
      UsbKeyContainer[] found = UsbKeyContainer.nativeEnumContainer((i & 1) == 0, 1000);
      for (UsbKeyContainer c : found) {
        UsbKeyContainer.ReleaseCppObjPtr(c.cppObjPtr);
        c.cppObjPtr = 0;
      }
    }
  }

  static void soak(UsbKeyContainer s, UsbKeyContainer r, long calls, int enums) throws Exception {
    // Warm-up to a steady state: the JIT's code and the heap (fixed by
    // -Xms/-Xmx with pre-touch) are no part of what is measured.
    cheapCalls(s, r, 200_000);
    enumerations(2000);
    System.gc();
    long handlesBefore = openHandles();
    long rawBefore = rssKiB();
    long before = settledRssKiB();
    long heapBefore = mallocInUse();
    long t0 = System.nanoTime();
    cheapCalls(s, r, calls);
    long t1 = System.nanoTime();
    long mid = settledRssKiB();
    long heapMid = mallocInUse();
    enumerations(enums);
    long t2 = System.nanoTime();
    long rawAfter = rssKiB();
    long after = settledRssKiB();
    long heapAfter = mallocInUse();
    long handlesAfter = openHandles();
    double growthMiB = (after - before) / 1024.0;
    System.out.println("| soak | value |");
    System.out.println("|---|---:|");
    System.out.println("| cheap native calls | " + calls + " in " + fmt((t1 - t0) / 1e6) + " ms |");
    System.out.println("| enumerations | " + enums + " in " + fmt((t2 - t1) / 1e6) + " ms |");
    System.out.println("| resident memory before / after, as found | " + rawBefore + " / " + rawAfter
        + " KiB |");
    System.out.println("| resident memory before (settled: after a GC and malloc_trim) | " + before
        + " KiB |");
    System.out.println("| resident memory after the calls (settled) | " + mid + " KiB |");
    System.out.println("| resident memory after the enumerations (settled) | " + after + " KiB |");
    System.out.println("| C heap in use (malloc) before / after the calls / after the enumerations | "
        + heapBefore / 1024 + " / " + heapMid / 1024 + " / " + heapAfter / 1024 + " KiB |");
    System.out.println("| token handles open (held by the harness: 1 key, 1 application, "
        + "its containers) before / after | " + handlesBefore + " / " + handlesAfter + " |");
    System.out.println();
    System.out.println(target("soak_rss_growth", fmt2(growthMiB) + " MiB", "< 1 MiB", growthMiB < 1));
  }
}
