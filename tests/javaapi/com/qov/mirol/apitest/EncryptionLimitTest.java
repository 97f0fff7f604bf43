package com.qov.mirol.apitest;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertThrows;

import com.qov.mirol.testsupport.SoftTokenFixture;
import com.qov.jni.usbkeycontainer.UsbKeyContainer;
import com.qov.jni.usbkeycontainer.UsbKeyContainer.CONTAINER_TYPE;
import java.util.List;
import org.junit.jupiter.api.Test;
import org.junit.jupiter.api.extension.ExtendWith;

/** SM2 encryption takes up to the documented 1 MiB, and more is refused before the key is asked. */
@ExtendWith(SoftTokenFixture.PerClass.class)
class EncryptionLimitTest {
  @Test
  void sm2TakesOneMebibyteAndRefusesMore() {
    List<UsbKeyContainer> all = UsbKeyContainer.enumerate();
    try {
      UsbKeyContainer sm2 = Token.first(all, CONTAINER_TYPE.CONTAINER_SM2);
      byte[] limit = new byte[UsbKeyContainer.MAX_SM2_PLAINTEXT];
      assertEquals(1 << 20, limit.length);
      assertEquals(limit.length + 96, sm2.encrypt(false, limit).length);
      IllegalArgumentException e = assertThrows(IllegalArgumentException.class,
          () -> sm2.encrypt(false, new byte[limit.length + 1]));
      assertEquals(UsbKeyContainer.sm2TooLong(limit.length + 1), e.getMessage());
    } finally {
      UsbKeyContainer.closeAll(all);
    }
  }
}
