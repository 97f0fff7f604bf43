package com.qov.mirol.namestest;

import static org.junit.jupiter.api.Assertions.assertEquals;
import static org.junit.jupiter.api.Assertions.assertTrue;

import com.qov.jni.usbkeycontainer.UsbKeyContainer;
import com.qov.jni.usbkeycontainer.UsbKeyContainer.CONTAINER_TYPE;
import java.util.List;
import java.util.stream.Collectors;
import org.junit.jupiter.params.ParameterizedTest;
import org.junit.jupiter.params.provider.CsvSource;

/**
 * Names that are not plain ASCII, on the token made by make_names_token.sh: each reaches Java
 * decoded (UTF-8, else GB18030, U+FFFD for what neither decodes), stays distinct from its
 * neighbours, and opens its own container, whose later driver calls still use the key's bytes.
 */
class NamesTest {
  @ParameterizedTest(name = "{0}")
  @CsvSource(delimiter = '|', value = {
      "names-emoji:app\uD83D\uDE00:sm2 | CONTAINER_SM2", // 4-byte UTF-8
      "names-emoji:app\uD83D\uDE00:rsa | CONTAINER_RSA",
      "names-gbk:\u6D4B\u8BD5:sm2      | CONTAINER_SM2", // GBK B2 E2 CA D4
      "names-gbk:\u6D4B\u8BD5:rsa      | CONTAINER_RSA",
      "names-bad:ok\uFFFD:sm2         | CONTAINER_SM2", // 'ok' FF: neither UTF-8 nor GB18030
      "names-bad:ok\uFFFD:caf\u00E9    | CONTAINER_RSA", // a UTF-8 container in that application
  })
  void openFindsTheNamedContainer(String name, CONTAINER_TYPE type) {
    List<UsbKeyContainer> all = UsbKeyContainer.enumerate();
    try {
      List<String> names = all.stream().map(UsbKeyContainer::name).collect(Collectors.toList());
      assertTrue(names.contains(name), () -> name + " not among " + names);
    } finally {
      UsbKeyContainer.closeAll(all);
    }
    try (UsbKeyContainer c = UsbKeyContainer.open(name)) {
      assertEquals(name, c.name());
      assertEquals(type, c.type());
      // The application is reached by the driver's own bytes: the PIN check goes to it.
      assertTrue(c.verifyPin(System.getProperty("mirol.test.pin").toCharArray()));
      byte[] message = {1, 2, 3};
      assertTrue(c.verifyMessage(message, c.signMessage(message)));
    }
  }
}
