package com.qov.jni.usbkeycontainer;

import java.lang.invoke.MethodHandle;
import java.lang.invoke.MethodHandles;
import java.lang.reflect.Field;
import java.lang.reflect.Method;
import java.security.KeyPair;
import java.security.KeyPairGenerator;
import java.security.KeyStore;
import java.security.MessageDigest;
import java.security.Provider;
import java.security.Security;
import java.security.Signature;
import java.security.spec.ECGenParameterSpec;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.List;
import java.util.function.IntToLongFunction;

/**
 * The peer in the same sitting: the JDK's PKCS#11 provider (SunPKCS11) on SoftHSMv2 against mirol
 * on the software token, for the same kinds of work, each side's Java call paired with its own
 * direct C calls (p11direct.cpp; NativeBench's direct loop for mirol) in adjacent batches. The
 * added cost of a side is the median of (Java - direct C) over the pairs.
 */
final class Pkcs11Bench {
  static native String p11Open(String lib, String pin, String rsaLabel, String ecLabel);

  static native long p11Loop(int op, int iterations);

  static native void p11Close();

  private Pkcs11Bench() {}

  static volatile Object sink;

  /** One side of one kind of work: the Java call and its direct C batch. */
  static final class Side {
    final NativeBench.Body java;
    final IntToLongFunction direct;

    Side(NativeBench.Body java, IntToLongFunction direct) {
      this.java = java;
      this.direct = direct;
    }

    /** {java ns/op, direct ns/op, added ns (median of pairs), spread (IQR)}. */
    double[] measure(int per, int pairs) {
      java.run(per);
      check(direct.applyAsLong(per));
      double[] j = new double[pairs];
      double[] d = new double[pairs];
      double[] over = new double[pairs];
      for (int p = 0; p < pairs; p++) {
        long tj;
        long td;
        if ((p & 1) == 0) {
          tj = NativeBench.time(java, per);
          td = check(direct.applyAsLong(per));
        } else {
          td = check(direct.applyAsLong(per));
          tj = NativeBench.time(java, per);
        }
        j[p] = tj / (double) per;
        d[p] = td / (double) per;
        over[p] = j[p] - d[p];
      }
      return new double[] {NativeBench.median(j), NativeBench.median(d), NativeBench.median(over),
          NativeBench.spread(over)};
    }
  }

  static long check(long ns) {
    if (ns < 0) {
      throw new IllegalStateException("direct C calls failed");
    }
    return ns;
  }

  public static void main(String[] args) throws Exception {
    System.loadLibrary("mirol_bench_jni");
    String conf = System.getProperty("bench.p11conf");
    String lib = System.getProperty("bench.p11lib");
    char[] p11Pin = System.getProperty("bench.p11pin").toCharArray();

    // SunPKCS11 first: it initialises the library; the direct calls then share it.
    Provider p11 = Security.getProvider("SunPKCS11").configure(conf);
    KeyStore ks = KeyStore.getInstance("PKCS11", p11);
    ks.load(null, p11Pin); // logs in
    KeyPairGenerator rsaGen = KeyPairGenerator.getInstance("RSA", p11);
    rsaGen.initialize(2048);
    KeyPair rsaPair = rsaGen.generateKeyPair();
    KeyPairGenerator ecGen = KeyPairGenerator.getInstance("EC", p11);
    ecGen.initialize(new ECGenParameterSpec("secp256r1"));
    KeyPair ecPair = ecGen.generateKeyPair();
    String err = p11Open(lib, new String(p11Pin), "rsa", "ec");
    if (!err.isEmpty()) {
      throw new IllegalStateException("direct PKCS#11: " + err);
    }
    // SunPKCS11 offers no public call for the token's information; its own
    // native wrapper is the layer that matches our natives.
    Field p11Field = p11.getClass().getDeclaredField("p11");
    p11Field.setAccessible(true);
    Object wrapper = p11Field.get(p11);
    Field slotField = p11.getClass().getDeclaredField("slotID");
    slotField.setAccessible(true);
    long slot = slotField.getLong(p11);
    Method getTokenInfo = wrapper.getClass().getMethod("C_GetTokenInfo", long.class);
    getTokenInfo.setAccessible(true);
    MethodHandle tokenInfo = MethodHandles.lookup().unreflect(getTokenInfo);

    MessageDigest sha256 = MessageDigest.getInstance("SHA-256", p11);
    Signature rsaSig = Signature.getInstance("SHA256withRSA", p11);
    rsaSig.initSign(rsaPair.getPrivate());
    Signature ecSig = Signature.getInstance("NONEwithECDSA", p11);
    ecSig.initSign(ecPair.getPrivate());

    // mirol on the software token (the public API but for the trivial call), and NativeBench's
    // direct loop.
    List<UsbKeyContainer> all = UsbKeyContainer.enumerate();
    UsbKeyContainer sm2 = KeyLatencyBench.first(all, UsbKeyContainer.CONTAINER_TYPE.CONTAINER_SM2);
    UsbKeyContainer rsa = KeyLatencyBench.first(all, UsbKeyContainer.CONTAINER_TYPE.CONTAINER_RSA);
    char[] pin = KeyLatencyBench.pin();
    sm2.verifyPin(pin);
    rsa.verifyPin(pin);
    String[] parts = sm2.name().split(":", 3);
    err = NativeBench.directOpen(parts[0], parts[1], parts[2], rsa.name().split(":", 3)[2]);
    if (!err.isEmpty()) {
      throw new IllegalStateException("direct driver calls: " + err);
    }
    byte[] d32 = new byte[32];
    Arrays.fill(d32, (byte) 0x21);
    byte[] di51 = new byte[51];
    Arrays.fill(di51, (byte) 0x21);

    String[] names = {"trivial call (key information; both at the native layer: nativeSerialNumber,"
        + " SunPKCS11's wrapper C_GetTokenInfo)", "SHA-256 of 32 bytes on the token (digest;"
        + " MessageDigest)",
        "RSA-2048 signature (sign; Signature SHA256withRSA)",
        "EC signature (mirol: SM2 sign; SunPKCS11: NONEwithECDSA on P-256)"};
    String[] keys = {"trivial", "digest", "rsa_sign", "ec_sign"};
    Side[] mirol = {
        new Side(n -> {
          for (int i = 0; i < n; i++) sink = sm2.nativeSerialNumber();
        }, n -> NativeBench.directLoop(1, n)),
        new Side(n -> {
          for (int i = 0; i < n; i++) sink = sm2.digest(d32, UsbKeyContainer.HASH_TYPE.HASH_SHA256);
        }, n -> NativeBench.directLoop(2, n)),
        new Side(n -> {
          for (int i = 0; i < n; i++) sink = rsa.sign(di51);
        }, n -> NativeBench.directLoop(6, n)),
        new Side(n -> {
          for (int i = 0; i < n; i++) sink = sm2.sign(d32);
        }, n -> NativeBench.directLoop(3, n))};
    Side[] peer = {
        new Side(n -> {
          try {
            for (int i = 0; i < n; i++) sink = tokenInfo.invoke(wrapper, slot);
          } catch (Throwable t) {
            throw new IllegalStateException(t);
          }
        }, n -> p11Loop(0, n)),
        new Side(n -> {
          for (int i = 0; i < n; i++) sink = sha256.digest(d32);
        }, n -> p11Loop(1, n)),
        new Side(n -> {
          try {
            for (int i = 0; i < n; i++) {
              rsaSig.update(d32);
              sink = rsaSig.sign();
            }
          } catch (java.security.SignatureException e) {
            throw new IllegalStateException(e);
          }
        }, n -> p11Loop(2, n)),
        new Side(n -> {
          try {
            for (int i = 0; i < n; i++) {
              ecSig.update(d32);
              sink = ecSig.sign();
            }
          } catch (java.security.SignatureException e) {
            throw new IllegalStateException(e);
          }
        }, n -> p11Loop(3, n))};
    // Small batches, many pairs: SoftHSM's token information reads its
    // files and varies by tens of microseconds; many pairs hold the median.
    int[] per = {200, 500, 3, 10};
    int[] pairs = {200, 200, 20, 20};

    System.out.println("| same work, same sitting | mirol: Java / direct C ns | mirol added ns (spread)"
        + " | SunPKCS11: Java / direct C ns | SunPKCS11 added ns (spread) | mirol added / SunPKCS11"
        + " added |");
    System.out.println("|---|---:|---:|---:|---:|---:|");
    List<String> targets = new ArrayList<>();
    for (int k = 0; k < names.length; k++) {
      // Each side twice, alternately, so that a slow stretch of the machine
      // falls on both; each figure is the mean of its two medians.
      double[] m1 = mirol[k].measure(per[k], pairs[k]);
      double[] p1 = peer[k].measure(per[k], pairs[k]);
      double[] m2 = mirol[k].measure(per[k], pairs[k]);
      double[] p2 = peer[k].measure(per[k], pairs[k]);
      double[] m = mean(m1, m2);
      double[] p = mean(p1, p2);
      double ratio = m[2] / p[2];
      System.out.println("| " + names[k] + " | " + NativeBench.fmt(m[0]) + " / "
          + NativeBench.fmt(m[1]) + " | " + NativeBench.fmt(m[2]) + " (" + NativeBench.fmt(m[3])
          + ") | " + NativeBench.fmt(p[0]) + " / " + NativeBench.fmt(p[1]) + " | "
          + NativeBench.fmt(p[2]) + " (" + NativeBench.fmt(p[3]) + ") | "
          + NativeBench.fmt2(ratio) + " |");
      if (k < 2) {
        targets.add(NativeBench.target("peer_" + keys[k] + "_added_cost", NativeBench.fmt(m[2])
            + " ns (" + NativeBench.fmt2(ratio) + " of SunPKCS11's " + NativeBench.fmt(p[2])
            + " ns)", "<= 0.25 of SunPKCS11's", ratio <= 0.25));
      }
    }
    System.out.println();
    for (String t : targets) {
      System.out.println(t);
    }
    NativeBench.directClose();
    p11Close();
    UsbKeyContainer.closeAll(all);
  }

  static double[] mean(double[] a, double[] b) {
    double[] out = new double[a.length];
    for (int i = 0; i < a.length; i++) {
      out[i] = (a[i] + b[i]) / 2;
    }
    return out;
  }
}
