package com.qov.mirol.apitest;

import com.qov.jni.usbkeycontainer.UsbKeyContainer;
import com.qov.jni.usbkeycontainer.UsbKeyContainer.CONTAINER_TYPE;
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
}
