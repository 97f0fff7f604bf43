package com.qov.jni.usbkeycontainer;

import java.nio.charset.StandardCharsets;
import java.security.KeyStore;
import java.security.PrivateKey;
import java.security.Provider;
import java.security.Signature;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Collections;
import java.util.LinkedHashMap;
import java.util.List;
import java.util.Locale;
import java.util.Map;
import java.util.concurrent.atomic.AtomicLong;

/**
 * What users of real keys feel, on the software token under its latency model
 * (MIROL_SOFTKEY_LATENCY, set by scripts/bench): "typical" times the common jobs through the public
 * API and the JCA provider, a 10 MB document signed with the digest made here against the digest
 * made on the key; "parallel" signs and verifies PINs on 4 keys at once against one key. Prints
 * table rows and target lines like NativeBench.
 */
final class KeyLatencyBench {
  private KeyLatencyBench() {}

  static volatile Object sink;

  public static void main(String[] args) throws Exception {
    List<UsbKeyContainer> all = UsbKeyContainer.enumerate();
    try {
      if (args.length > 0 && args[0].equals("parallel")) {
        parallel(all);
      } else {
        typical(all);
      }
    } finally {
      UsbKeyContainer.closeAll(all);
    }
  }

  static String device(UsbKeyContainer c) {
    return c.name().split(":", 2)[0];
  }

  static UsbKeyContainer first(List<UsbKeyContainer> all, UsbKeyContainer.CONTAINER_TYPE t) {
    for (UsbKeyContainer c : all) {
      if (c.type() == t) {
        return c;
      }
    }
    throw new IllegalStateException("no container of type " + t);
  }

  static char[] pin() {
    String p = System.getenv("MIROL_SOFTKEY_PIN");
    if (p == null) {
      throw new IllegalStateException("MIROL_SOFTKEY_PIN is not set");
    }
    return p.toCharArray();
  }

  static double ms(long ns) {
    return ns / 1e6;
  }

  static String f0(double v) {
    return String.format(Locale.ROOT, "%.0f", v);
  }

  static String f1(double v) {
    return String.format(Locale.ROOT, "%.1f", v);
  }

  static String f2(double v) {
    return String.format(Locale.ROOT, "%.2f", v);
  }

  interface Job {
    void run() throws Exception;
  }

  /** Times a job `runs` times; {median, min, max} in ms. */
  static double[] timeMs(Job job, int runs) throws Exception {
    double[] t = new double[runs];
    for (int i = 0; i < runs; i++) {
      long s = System.nanoTime();
      job.run();
      t[i] = ms(System.nanoTime() - s);
    }
    double[] sorted = t.clone();
    Arrays.sort(sorted);
    return new double[] {sorted[runs / 2], sorted[0], sorted[runs - 1]};
  }

  static String range(double[] m) {
    return f1(m[0]) + " (" + f1(m[1]) + "-" + f1(m[2]) + ")";
  }

  // ---------------------------------------------------------------------------------------------

  static void typical(List<UsbKeyContainer> all) throws Exception {
    if (!SoftwareSm3.available()) {
      throw new IllegalStateException("BouncyCastle's SM3Digest is not on the class path");
    }
    double rate = Double.parseDouble(System.getProperty("bench.rate", "12000"));
    int docMiB = Integer.getInteger("bench.docMiB", 10);
    int keyDocKiB = Integer.getInteger("bench.keyDocKiB", 32);
    UsbKeyContainer sm2 = first(all, UsbKeyContainer.CONTAINER_TYPE.CONTAINER_SM2);
    UsbKeyContainer rsa = first(all, UsbKeyContainer.CONTAINER_TYPE.CONTAINER_RSA);
    byte[] id = UsbKeyContainer.DEFAULT_SM2_ID.getBytes(StandardCharsets.US_ASCII);
    byte[] small = new byte[1024];
    byte[] doc = new byte[docMiB << 20];
    new java.util.Random(15).nextBytes(doc);
    byte[] keyDoc = Arrays.copyOf(doc, keyDocKiB << 10);
    char[] pin = pin();

    Map<String, double[]> rows = new LinkedHashMap<>();
    rows.put("find the keys (enumerate, all containers)",
        timeMs(() -> UsbKeyContainer.closeAll(UsbKeyContainer.enumerate()), 3));
    rows.put("log in (verifyPin)", timeMs(() -> sink = sm2.verifyPin(pin), 3));
    rsa.verifyPin(pin);
    rows.put("sign 1 kB, SM2 (signMessage)", timeMs(() -> sink = sm2.signMessage(small), 3));
    rows.put("sign 1 kB, RSA-2048 (signMessage of a 51-byte DigestInfo)",
        timeMs(() -> sink = rsa.signMessage(Arrays.copyOf(small, 51)), 3));
    rows.put("read the signing certificate", timeMs(() -> sink = sm2.certificateBytes(true), 3));

    // The large document: the digest made here (BouncyCastle's SM3), the key signs 32 bytes.
    sm2.signMessage(keyDoc); // the first call checks the certificate's point against the key
    double[] api = timeMs(() -> sink = sm2.signMessage(doc), 3);
    Provider mirol = new com.qov.mirol.provider.MirolProvider();
    KeyStore ks = KeyStore.getInstance("SKF", mirol);
    ks.load(null, null);
    String alias = null;
    for (String a : Collections.list(ks.aliases())) {
      if (a.endsWith("/sm2/sign")) { // the token holds one SM2 container
        alias = a;
      }
    }
    PrivateKey key = (PrivateKey) ks.getKey(alias, pin);
    double[] jca = timeMs(() -> {
      Signature s = Signature.getInstance("SM3withSM2", mirol);
      s.initSign(key);
      s.update(doc);
      sink = s.sign();
    }, 3);
    // The digest made on the key, as without BouncyCastle: the document crosses the link.
    double[] onKey = timeMs(() -> sink = sm2.sign(sm2.sm2Digest(keyDoc, id)), 2);
    double extraBytes = doc.length - keyDoc.length;
    double onKeyFull = onKey[0] + extraBytes / rate * 1e3;

    rows.put("sign " + docMiB + " MB, SM2, digest made here (signMessage)", api);
    rows.put("sign " + docMiB + " MB, SM2, digest made here (JCA SM3withSM2)", jca);
    rows.put("sign " + keyDocKiB + " kB, SM2, digest made on the key (sign(sm2Digest))", onKey);
    System.out.println("| common jobs on a key with typical latency (" + System.getenv(
        "MIROL_SOFTKEY_LATENCY") + ") | ms: median (min-max) |");
    System.out.println("|---|---:|");
    for (Map.Entry<String, double[]> e : rows.entrySet()) {
      System.out.println("| " + e.getKey() + " | " + range(e.getValue()) + " |");
    }
    System.out.println("| sign " + docMiB + " MB, SM2, digest made on the key: the " + keyDocKiB
        + " kB time + the rest at " + f0(rate / 1000) + " kB/s | " + f0(onKeyFull) + " |");
    System.out.println();
    String summary = System.getProperty("bench.summary");
    if (summary != null) {
      double[] find = rows.get("find the keys (enumerate, all containers)");
      double[] login = rows.get("log in (verifyPin)");
      double[] sign = rows.get("sign 1 kB, SM2 (signMessage)");
      double[] rsaSign = rows.get("sign 1 kB, RSA-2048 (signMessage of a 51-byte DigestInfo)");
      String text = "## What this means for you\n\n"
          + "With a typical USB key (a few ms per command, 40 ms per SM2 and 150 ms per RSA-2048"
          + " signature, 12 kB/s for data: the software token's latency model, softkey/README.md),"
          + " measured in this run: finding the keys takes about " + f0(find[0]) + " ms, logging"
          + " in " + f0(login[0]) + " ms, an SM2 signature of a small document " + f0(sign[0])
          + " ms and an RSA-2048 one " + f0(rsaSign[0]) + " ms; almost all of it is the key's own"
          + " time, mirol adds microseconds. A " + docMiB + " MB document is signed in "
          + f0(api[0]) + " ms when BouncyCastle (libbcprov-java) is on the class path, because"
          + " only its 32-byte digest goes to the key; without it the key hashes the document and"
          + " the same signature takes about " + f0(onKeyFull / 60000) + " minutes. Different"
          + " keys sign and check PINs in parallel (the 4-key table below): a signing server"
          + " with four keys signs about four times as fast as with one.\n\n";
      java.nio.file.Files.writeString(java.nio.file.Path.of(summary), text);
    }
    double rApi = onKeyFull / api[0];
    double rJca = onKeyFull / jca[0];
    System.out.println(NativeBench.target("sm2_sign_" + docMiB + "MB_software_digest_api",
        f0(rApi) + " x faster than on the key (" + f0(api[0]) + " vs " + f0(onKeyFull) + " ms)",
        ">= 10 x", rApi >= 10));
    System.out.println(NativeBench.target("sm2_sign_" + docMiB + "MB_software_digest_jca",
        f0(rJca) + " x faster than on the key (" + f0(jca[0]) + " vs " + f0(onKeyFull) + " ms)",
        ">= 10 x", rJca >= 10));
  }

  // ---------------------------------------------------------------------------------------------

  static void parallel(List<UsbKeyContainer> all) throws Exception {
    List<UsbKeyContainer> keys = new ArrayList<>();
    List<String> seen = new ArrayList<>();
    for (UsbKeyContainer c : all) {
      if (c.type() == UsbKeyContainer.CONTAINER_TYPE.CONTAINER_SM2 && !seen.contains(device(c))) {
        seen.add(device(c));
        keys.add(c);
      }
    }
    if (keys.size() < 4) {
      throw new IllegalStateException("parallel needs 4 keys, found " + seen);
    }
    keys = keys.subList(0, 4);
    char[] pin = pin();
    for (UsbKeyContainer c : keys) {
      if (!c.verifyPin(pin)) {
        throw new IllegalStateException("PIN refused by " + c);
      }
    }
    byte[] d32 = new byte[32];
    Arrays.fill(d32, (byte) 7);
    List<UsbKeyContainer> one = keys.subList(0, 1);
    rate(one, c -> sink = c.sign(d32), 1000); // warm-up
    // Adjacent pairs (1 key, then 4), four times: a busy machine wakes
    // sleepers late now and then, so each ratio is taken within its pair and
    // the target uses their median.
    int rounds = 4;
    double[] s1 = new double[rounds];
    double[] s4 = new double[rounds];
    double[] p1 = new double[rounds];
    double[] p4 = new double[rounds];
    double[] sr = new double[rounds];
    double[] pr = new double[rounds];
    for (int r = 0; r < rounds; r++) {
      s1[r] = rate(one, c -> sink = c.sign(d32), 2500);
      s4[r] = rate(keys, c -> sink = c.sign(d32), 2500);
      p1[r] = rate(one, c -> sink = c.verifyPin(pin), 2500);
      p4[r] = rate(keys, c -> sink = c.verifyPin(pin), 2500);
      sr[r] = s4[r] / s1[r];
      pr[r] = p4[r] / p1[r];
    }
    System.out.println("| 4 keys at once (" + System.getenv("MIROL_SOFTKEY_LATENCY")
        + "), one thread per key | per second: median (min-max) of " + rounds
        + " | 4 keys over 1: median (min-max) |");
    System.out.println("|---|---:|---:|");
    System.out.println("| SM2 signatures (sign), 1 key | " + spread(s1) + " | |");
    System.out.println("| SM2 signatures (sign), 4 keys | " + spread(s4) + " | " + spread2(sr) + " |");
    System.out.println("| PIN verifications (verifyPin), 1 key | " + spread(p1) + " | |");
    System.out.println("| PIN verifications (verifyPin), 4 keys | " + spread(p4) + " | " + spread2(pr)
        + " |");
    System.out.println();
    double sRatio = med(sr);
    double pRatio = med(pr);
    System.out.println(NativeBench.target("sm2_sign_4_keys", f2(sRatio) + " x one key (median of "
        + rounds + " pairs, " + f2(min(sr)) + "-" + f2(max(sr)) + ")", ">= 3.60 x", sRatio >= 3.6));
    System.out.println(NativeBench.target("pin_verify_4_keys", f2(pRatio) + " x one key (median of "
        + rounds + " pairs, " + f2(min(pr)) + "-" + f2(max(pr)) + ")", ">= 3.60 x", pRatio >= 3.6));
  }

  static double med(double[] v) {
    double[] s = v.clone();
    Arrays.sort(s);
    return s.length % 2 == 1 ? s[s.length / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
  }

  static double min(double[] v) {
    return Arrays.stream(v).min().orElse(Double.NaN);
  }

  static double max(double[] v) {
    return Arrays.stream(v).max().orElse(Double.NaN);
  }

  static String spread(double[] v) {
    return f1(med(v)) + " (" + f1(min(v)) + "-" + f1(max(v)) + ")";
  }

  static String spread2(double[] v) {
    return f2(med(v)) + " (" + f2(min(v)) + "-" + f2(max(v)) + ")";
  }

  interface KeyJob {
    void run(UsbKeyContainer c) throws Exception;
  }

  /** Operations per second with one thread per container, for `millis`. */
  static double rate(List<UsbKeyContainer> keys, KeyJob job, long millis) throws Exception {
    AtomicLong done = new AtomicLong();
    List<Throwable> failures = Collections.synchronizedList(new ArrayList<>());
    final long end = System.nanoTime() + millis * 1_000_000L;
    List<Thread> ts = new ArrayList<>();
    for (UsbKeyContainer c : keys) {
      ts.add(new Thread(() -> {
        long k = 0;
        try {
          while (System.nanoTime() < end) {
            job.run(c);
            k++;
          }
        } catch (Exception e) {
          failures.add(e);
        }
        done.addAndGet(k);
      }));
    }
    long start = System.nanoTime();
    for (Thread t : ts) t.start();
    for (Thread t : ts) t.join();
    if (!failures.isEmpty()) {
      throw new IllegalStateException("a key failed", failures.get(0));
    }
    return done.get() / ((System.nanoTime() - start) / 1e9);
  }
}
