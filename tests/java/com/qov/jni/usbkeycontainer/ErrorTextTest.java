package com.qov.jni.usbkeycontainer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.qov.mirol.testsupport.SoftTokenFixture;
import java.io.IOException;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.stream.Stream;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.Arguments;
import org.junit.jupiter.params.provider.MethodSource;

/**
 * The whole text Java receives for each driver failure, made by the token's fault injection.
 * Enumeration of the fresh token calls SKF_GetContainerType twice and SKF_ExportCertificate and
 * SKF_ExportPublicKey four times each, so faults meant for a later call of those carry "@N".
 */
class ErrorTextTest {
  private static final String D = SoftToken.DRIVER;
  private static final Map<String, Map<String, String>> RESULTS = new HashMap<>();

  @BeforeAll
  static void token() throws Exception {
    SoftTokenFixture.fresh();
  }

  static String err(String text) {
    return "ERR java.lang.RuntimeException: " + text;
  }

  static String fail(String step, String hex, String name) {
    return err(step + ",(" + D + " 0x" + hex + ")" + name);
  }

  static Stream<Arguments> cases() {
    return Stream.concat(digestCases(), otherCases());
  }

  /** The API's digest (KeyCallsNative) must say what nativeDigestHash says. */
  static Stream<Arguments> digestCases() {
    String[][] faults = {
      {"SKF_DigestInit=0x0A000013", "SKF_DigestInit failed", "a000013", "HASHOBJERR"},
      {"SKF_DigestUpdate=0x0A000014", "SKF_DigestUpdate failed", "a000014", "HASHERR"},
      {"SKF_DigestFinal=0x0A000020", "SKF_DigestFinal failed", "a000020", "BUFFER_TOO_SMALL"}
    };
    Stream.Builder<Arguments> b = Stream.builder();
    for (String[] f : faults) {
      for (String probe : new String[] {"digest", "apiDigest"}) {
        b.add(Arguments.of(f[0], probe, fail(f[1], f[2], f[3])));
      }
    }
    return b.build();
  }

  static Stream<Arguments> otherCases() {
    return Stream.of(
        Arguments.of("SKF_EnumDev=0x0A000001", "enum", fail("EnumDev failed", "a000001", "FAIL")),
        Arguments.of(
            "SKF_ConnectDev=0x0A000023",
            "enum",
            fail("ConnectDev failed", "a000023", "DEVICE_REMOVED")),
        Arguments.of(
            "SKF_EnumApplication=0x0A000001@1",
            "enum",
            fail("EnumApplication get namelist length failed", "a000001", "FAIL")),
        Arguments.of(
            "SKF_EnumApplication=0x0A000001@2",
            "enum",
            fail("EnumApplication failed", "a000001", "FAIL")),
        Arguments.of(
            "SKF_OpenApplication=0x0A00002E",
            "enum",
            fail("OpenApplication failed", "a00002e", "APPLICATION_NOT_EXISTS")),
        Arguments.of(
            "SKF_EnumContainer=0x0A000001@1",
            "enum",
            fail("EnumContainer get namelist length failed", "a000001", "FAIL")),
        Arguments.of(
            "SKF_EnumContainer=0x0A000001@2",
            "enum",
            fail("EnumContainer failed", "a000001", "FAIL")),
        Arguments.of(
            "SKF_OpenContainer=0x0A100012",
            "enum",
            fail("OpenContainer failed", "a100012", "CONTAINER_UNFOUND")),
        Arguments.of(
            "SKF_GetContainerType=0x0A000001",
            "enum",
            fail("SKF_GetContainerType failed", "a000001", "FAIL")),
        // A failed size query only leaves the container out.
        Arguments.of("SKF_ExportCertificate=0x0A00001C@1", "enum", "OK 1"),
        Arguments.of("SKF_ExportPublicKey=0x0A00001B@4", "enum", "OK 1"),
        Arguments.of("SKF_LockDev=0x0A00000F", "enumLocked", fail("LockDev failed", "a00000f", "TIMEOUTERR")),
        // Our choice: an unlock that fails after a good enumeration is reported.
        Arguments.of(
            "SKF_UnlockDev=0x0A000001", "enumLocked", fail("UnlockDev failed", "a000001", "FAIL")),
        Arguments.of(
            "SKF_GetDevInfo=0x0A000001",
            "serial",
            fail("SKF_GetDevInfo failed", "a000001", "FAIL")),
        Arguments.of(
            "SKF_GetContainerType=0x0A000005@3",
            "type",
            fail("SKF_GetContainerType failed", "a000005", "INVALIDHANDLEERR")),
        Arguments.of(
            "SKF_ExportPublicKey=0x0A00001B@5",
            "bitlen",
            fail("SKF_ExportPublicKey failed", "a00001b", "KEYNOTFOUNTERR")),
        Arguments.of(
            "SKF_ExportCertificate=0x0A00001C@5",
            "cert",
            fail("SKF_ExportCertificate failed", "a00001c", "CERTNOTFOUNTERR")),
        Arguments.of(
            "SKF_ExportCertificate=0x0A000020@6",
            "cert",
            fail("SKF_ExportCertificate failed", "a000020", "BUFFER_TOO_SMALL")),
        Arguments.of("SKF_LockDev=0x0A000001", "lock", fail("LockDev failed", "a000001", "FAIL")),
        Arguments.of(
            "SKF_UnlockDev=0x0A000001", "unlock", fail("UnlockDev failed", "a000001", "FAIL")),
        Arguments.of(
            "SKF_GetPINInfo=0x0A000001", "retries", fail("GetPINInfo failed", "a000001", "FAIL")),
        Arguments.of(
            "SKF_GetPINInfo=0x0A000001", "pin", fail("GetPINInfo failed", "a000001", "FAIL")),
        // The wrong-PIN code from SKF_GetPINInfo is a plain false as well.
        Arguments.of("SKF_GetPINInfo=0x0A000024", "pin", "OK false"),
        Arguments.of(
            "SKF_VerifyPIN=0x0A000025",
            "pin",
            fail("VerifyUserPIN failed", "a000025", "PIN_LOCKED")),
        Arguments.of("SKF_VerifyPIN=0x0A000024", "pin", "OK false"),
        Arguments.of(
            "SKF_DigestInit=0x0A000013", "za", fail("SKF_DigestInit failed", "a000013", "HASHOBJERR")),
        Arguments.of(
            "SKF_ExportPublicKey=0x0A00001B@5",
            "za",
            fail("SKF_ExportPublicKey failed", "a00001b", "KEYNOTFOUNTERR")),
        Arguments.of(
            "SKF_ECCSignData=0x0A10000F",
            "sm2sign",
            fail("ECCSignData failed", "a10000f", "ASYMSIGNERR")),
        Arguments.of(
            "SKF_RSASignData=0x0A00002D",
            "rsasign",
            fail("SKF_RSASignData failed", "a00002d", "USER_NOT_LOGGED_IN")),
        Arguments.of(
            "SKF_ExtECCVerify=0x0A000001",
            "sm2verify",
            fail("SKF_ExtECCVerify failed", "a000001", "FAIL")),
        Arguments.of("SKF_ExtECCVerify=0x0A100010", "sm2verify", "OK false"),
        Arguments.of(
            "SKF_RSAVerify=0x0A000001", "rsaverify", fail("SKF_RSAVerify failed", "a000001", "FAIL")),
        Arguments.of("SKF_RSAVerify=0x0A100010", "rsaverify", "OK false"),
        Arguments.of(
            "SKF_ExtECCEncrypt=0x0A000001",
            "sm2encrypt",
            fail("ExtECCEncrypt failed", "a000001", "FAIL")),
        Arguments.of(
            "SKF_ExtRSAPubKeyOperation=0x0A000018",
            "rsaencrypt",
            fail("SKF_ExtRSAPubKeyOperation failed", "a000018", "RSAENCERR")),
        Arguments.of(
            "SKFEX_ECCDecrypt=0x0A000001",
            "sm2decrypt",
            fail("SKFEX_ECCDecrypt failed", "a000001", "FAIL")),
        Arguments.of(
            "SKFEX_RSADecrypt=0x0A000019",
            "rsadecrypt",
            fail("SKFEX_RSADecrypt failed", "a000019", "RSADECERR")));
  }

  @ParameterizedTest(name = "{0} {1}")
  @MethodSource("cases")
  void javaSeesTheWholeText(String faults, String probe, String expected) throws Exception {
    assertEquals(expected, probe(faults, probe));
  }

  /** One child JVM per fault setting; it runs every probe of the table for that setting. */
  private static String probe(String faults, String probe) throws IOException, InterruptedException {
    if (!RESULTS.containsKey(faults)) {
      List<String> probes = new ArrayList<>();
      cases()
          .map(Arguments::get)
          .filter(a -> a[0].equals(faults))
          .forEach(a -> probes.add((String) a[1]));
      RESULTS.put(faults, runChild(faults, probes));
    }
    return RESULTS.get(faults).get(probe);
  }

  private static Map<String, String> runChild(String faults, List<String> probes)
      throws IOException, InterruptedException {
    List<String> cmd = new ArrayList<>();
    cmd.add(System.getProperty("java.home") + "/bin/java");
    String jvmArgs = System.getProperty("mirol.test.jvmargs", "").trim();
    if (!jvmArgs.isEmpty()) {
      cmd.addAll(Arrays.asList(jvmArgs.split(" ")));
    }
    cmd.add("-cp");
    cmd.add(System.getProperty("mirol.test.classpath"));
    cmd.add(FaultProbe.class.getName());
    // Probes with "@N" faults count calls from the start of the process: one probe per child.
    boolean counted = faults.contains("@");
    Map<String, String> results = new HashMap<>();
    for (List<String> batch : counted ? singletons(probes) : List.of(probes)) {
      List<String> full = new ArrayList<>(cmd);
      full.addAll(batch);
      ProcessBuilder pb = new ProcessBuilder(full).redirectErrorStream(true);
      pb.environment().put("MIROL_SOFTKEY_FAULTS", faults);
      Process p = pb.start();
      String out = SoftTokenFixture.readAll(p.getInputStream());
      assertEquals(0, p.waitFor(), out);
      for (String line : out.split("\n")) {
        if (line.startsWith("PROBE ")) {
          String[] parts = line.substring(6).split("\t", 2);
          results.put(parts[0], parts[1]);
        } else if (!line.isEmpty()) {
          // Everything else (JVM warnings, described Java exceptions) goes to our output, where
          // the -Xcheck:jni run looks for warnings.
          System.out.println("[child " + faults + "] " + line);
        }
      }
    }
    assertTrue(results.keySet().containsAll(probes), results::toString);
    return results;
  }

  private static List<List<String>> singletons(List<String> probes) {
    List<List<String>> out = new ArrayList<>();
    for (String p : probes) {
      out.add(List.of(p));
    }
    return out;
  }
}
