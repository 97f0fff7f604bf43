package com.qov.mirol.apitest;

import com.qov.jni.usbkeycontainer.UsbKeyContainer;
import com.qov.jni.usbkeycontainer.UsbKeyContainer.CONTAINER_TYPE;
import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.security.cert.CertificateException;
import java.util.List;

/**
 * Probe: a tiny program that LibraryLoadingTest starts in a JVM of its own (the library and the
 * class path are fixed per JVM). Prints what it saw; exit code 3 when the library did not load.
 */
public final class Probe {
  private Probe() {}

  public static void main(String[] args) {
    List<UsbKeyContainer> all;
    try {
      all = UsbKeyContainer.enumerate();
    } catch (UnsatisfiedLinkError e) {
      System.out.println("UnsatisfiedLinkError: " + e.getMessage());
      System.exit(3);
      return;
    }
    try {
      System.out.println("containers=" + all.size());
      System.out.println("loaded=" + loadedLibrary());
      if (args.length > 0 && args[0].equals("sign")) {
        UsbKeyContainer sm2 = Token.first(all, CONTAINER_TYPE.CONTAINER_SM2);
        byte[] message = "probe".getBytes(StandardCharsets.UTF_8);
        if (!sm2.verifyPin(Token.pin())) {
          System.out.println("PIN refused");
          System.exit(4);
        }
        byte[] signature = sm2.signMessage(message);
        System.out.println("signed=" + signature.length + " verified="
            + sm2.verifyMessage(message, signature));
      }
      if (args.length > 0 && args[0].equals("sm2cert")) {
        for (UsbKeyContainer c : all) {
          if (c.type() != CONTAINER_TYPE.CONTAINER_SM2) {
            continue;
          }
          try {
            c.certificate(true);
            System.out.println("decoded");
          } catch (CertificateException e) {
            System.out.println("CertificateException: " + e.getMessage());
          }
        }
      }
    } finally {
      UsbKeyContainer.closeAll(all);
    }
  }

  /** The file this process mapped libjni_mirol from, as the kernel sees it; "" when unknown. */
  private static String loadedLibrary() {
    try {
      for (String line : Files.readAllLines(Path.of("/proc/self/maps"))) {
        int at = line.indexOf('/');
        if (at >= 0 && line.contains("jni_mirol")) {
          return line.substring(at);
        }
      }
    } catch (IOException e) {
      return "";
    }
    return "";
  }
}
