package com.qov.jni.usbkeycontainer;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertNotEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.qov.mirol.testsupport.SoftTokenFixture;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.HashSet;
import java.util.List;
import java.util.Set;
import java.util.stream.Collectors;
import org.junit.jupiter.api.AfterEach;
import org.junit.jupiter.api.BeforeAll;
import org.junit.jupiter.api.Test;

/** Enumeration: order, filtering, locking, handles and their release. */
class EnumerationTest {
  static final String SECOND = "mirol-softkey-1";
  static final java.util.Map<String, UsbKeyContainer.CONTAINER_TYPE> CONTAINER_TYPES =
      java.util.Map.of(
          SoftToken.name("sm2"), UsbKeyContainer.CONTAINER_TYPE.CONTAINER_SM2,
          SoftToken.name("rsa"), UsbKeyContainer.CONTAINER_TYPE.CONTAINER_RSA,
          SoftToken.name("later"), UsbKeyContainer.CONTAINER_TYPE.CONTAINER_RSA,
          SECOND + ":" + SoftToken.APP + ":sm2", UsbKeyContainer.CONTAINER_TYPE.CONTAINER_SM2,
          SECOND + ":" + SoftToken.APP + ":rsa", UsbKeyContainer.CONTAINER_TYPE.CONTAINER_RSA);
  private final List<UsbKeyContainer> held = new ArrayList<>();

  @BeforeAll
  static void token() throws Exception {
    // Key 0: sm2, rsa (from init), an empty container, one without an encryption
    // certificate, and a usable one added last. Key 1: sm2 and rsa.
    SoftTokenFixture.fresh(
        new String[] {"add-container", "empty", "--type", "none"},
        new String[] {"add-container", "noenc", "--type", "sm2", "--no-enc-cert"},
        new String[] {"add-container", "later", "--type", "rsa", "--bits", "1024"},
        new String[] {"add-device", SECOND});
  }

  @AfterEach
  void releaseHeld() {
    SoftToken.release(held);
    held.clear();
  }

  private UsbKeyContainer[] enumerate(boolean lock, int timeout) {
    UsbKeyContainer[] found = UsbKeyContainer.nativeEnumContainer(lock, timeout);
    held.addAll(Arrays.asList(found));
    return found;
  }

  private static List<String> names(UsbKeyContainer[] found) {
    return Arrays.stream(found).map(UsbKeyContainer::nativeContainerNmae).collect(Collectors.toList());
  }

  @Test
  void returnsUsableContainersInKeyAndDriverOrder() {
    UsbKeyContainer[] found = enumerate(false, 0);
    assertEquals(
        List.of(
            SoftToken.name("sm2"),
            SoftToken.name("rsa"),
            SoftToken.name("later"),
            SECOND + ":" + SoftToken.APP + ":sm2",
            SECOND + ":" + SoftToken.APP + ":rsa"),
        names(found));
  }

  @Test
  void objectsCarryOnlyTheirHandle() {
    for (UsbKeyContainer c : enumerate(false, 0)) {
      assertNotEquals(0L, c.cppObjPtr);
    }
  }

  @Test
  void everyCallMakesNewHandlesThatLiveIndependently() {
    UsbKeyContainer[] first = UsbKeyContainer.nativeEnumContainer(false, 0);
    UsbKeyContainer[] second = enumerate(false, 0);
    Set<Long> handles = new HashSet<>();
    for (UsbKeyContainer c : first) {
      handles.add(c.cppObjPtr);
    }
    for (UsbKeyContainer c : second) {
      assertTrue(handles.add(c.cppObjPtr), "a handle was handed out twice");
    }
    SoftToken.release(Arrays.asList(first));
    for (UsbKeyContainer c : second) {
      assertEquals(CONTAINER_TYPES.get(c.nativeContainerNmae()), c.nativeContainerType());
    }
  }

  @Test
  void withoutLockNeitherLockNorUnlockIsCalled() throws Exception {
    SoftToken.clearTrace();
    enumerate(false, 777);
    List<String> calls = SoftToken.traceFunctions();
    assertTrue(calls.contains("SKF_ConnectDev"));
    assertTrue(!calls.contains("SKF_LockDev") && !calls.contains("SKF_UnlockDev"), calls::toString);
  }

  @Test
  void withLockEachKeyIsLockedOnceAndUnlockedBeforeTheNext() throws Exception {
    SoftToken.clearTrace();
    enumerate(true, 1234);
    List<String> lines = SoftToken.trace();
    String shape =
        lines.stream()
            .map(l -> l.split(" ", 2)[0])
            .filter(
                f ->
                    f.equals("SKF_ConnectDev")
                        || f.equals("SKF_LockDev")
                        || f.equals("SKF_UnlockDev")
                        || f.equals("SKF_GetContainerType")
                        || f.equals("SKF_ExportPublicKey"))
            .map(f -> f.substring(4, 5))
            .collect(Collectors.joining());
    // C onnect, L ock, G etContainerType / E xportPublicKey while examining, U nlock.
    assertTrue(shape.matches("CL[GE]+UCL[GE]+U"), shape);
    for (String line : lines) {
      if (line.startsWith("SKF_LockDev ")) {
        assertTrue(line.contains("ulTimeOut=1234"), line);
      }
    }
  }

  @Test
  void releasingTheLastHandleOfAKeyClosesContainerApplicationAndKey() throws Exception {
    UsbKeyContainer[] found = UsbKeyContainer.nativeEnumContainer(false, 0);
    List<UsbKeyContainer> key0 = new ArrayList<>();
    for (UsbKeyContainer c : found) {
      (c.nativeContainerNmae().startsWith(SoftToken.DEVICE + ":") ? key0 : held).add(c);
    }
    assertEquals(3, key0.size());
    SoftToken.clearTrace();
    SoftToken.release(key0.subList(0, 2));
    assertEquals(List.of("SKF_CloseContainer", "SKF_CloseContainer"), SoftToken.traceFunctions());
    SoftToken.clearTrace();
    SoftToken.release(key0.subList(2, 3));
    assertEquals(
        List.of("SKF_CloseContainer", "SKF_CloseApplication", "SKF_DisConnectDev"),
        SoftToken.traceFunctions());
  }

  @Test
  void releasingZeroDoesNothing() throws Exception {
    SoftToken.clearTrace();
    UsbKeyContainer.ReleaseCppObjPtr(0);
    assertEquals(List.of(), SoftToken.traceFunctions());
  }
}
