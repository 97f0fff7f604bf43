package com.qov.mirol.cli;

import com.qov.jni.usbkeycontainer.KeyRemovedException;
import com.qov.jni.usbkeycontainer.MirolException;
import com.qov.jni.usbkeycontainer.PinLockedException;
import com.qov.jni.usbkeycontainer.PinReserveException;
import com.qov.jni.usbkeycontainer.UsbKeyContainer;
import com.qov.jni.usbkeycontainer.WrongPinException;
import com.qov.mirol.provider.Sm2Codec;
import com.qov.mirol.provider.SkfKeyStore;
import com.qov.jni.usbkeycontainer.UsbKeyContainer.CONTAINER_TYPE;
import com.qov.jni.usbkeycontainer.UsbKeyContainer.HASH_TYPE;
import java.io.ByteArrayOutputStream;
import java.io.Console;
import java.io.IOException;
import java.io.InputStream;
import java.io.PrintWriter;
import java.nio.ByteBuffer;
import java.nio.CharBuffer;
import java.nio.charset.StandardCharsets;
import java.nio.file.AccessDeniedException;
import java.nio.file.FileSystemException;
import java.nio.file.Files;
import java.nio.file.NoSuchFileException;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.Arrays;
import java.util.Base64;
import java.util.HexFormat;
import java.util.List;
import java.util.concurrent.Callable;
import picocli.CommandLine;
import picocli.CommandLine.Command;
import picocli.CommandLine.IVersionProvider;
import picocli.CommandLine.Mixin;
import picocli.CommandLine.Model.CommandSpec;
import picocli.CommandLine.Option;
import picocli.CommandLine.ParameterException;
import picocli.CommandLine.Parameters;
import picocli.CommandLine.Spec;

/**
 * Mirol: the {@code mirol} command. Lists the key containers of the USB keys present and signs,
 * verifies, encrypts, decrypts and hashes with them, and makes certificate requests. Exit codes:
 * see {@link #OK} and the ones after it; the message of a failure is on standard error.
 */
@Command(name = "mirol", mixinStandardHelpOptions = true, versionProvider = Mirol.Version.class,
    description =
        {"Uses the key containers of GM/T 0016 (SKF) USB keys: list them, show certificates,"
                + " sign, verify, encrypt, decrypt and hash on the key.",
            "A CONTAINER is named by its index in 'mirol list' or by its full name"
                + " device:application:container.",
            "The PIN comes from --pin-file FILE, the environment variable MIROL_PIN, or a prompt."},
    subcommands = {Mirol.ListCommand.class, Mirol.InfoCommand.class, Mirol.CertCommand.class,
        Mirol.DigestCommand.class, Mirol.SignCommand.class, Mirol.VerifyCommand.class,
        Mirol.EncryptCommand.class, Mirol.DecryptCommand.class, Mirol.PinStatusCommand.class,
        Mirol.VerifyPinCommand.class, Mirol.LockCommand.class, Mirol.UnlockCommand.class,
        CsrCommand.class, WatchCommand.class, DoctorCommand.class, CommandLine.HelpCommand.class},
    exitCodeListHeading = "%nExit codes:%n",
    exitCodeList = {"0:success", "1:the signature does not verify (or is no signature)",
        "2:usage error (also a container name that several containers have)", "3:any other failure (the message is on standard error)",
        "4:wrong PIN", "5:the PIN is locked",
        "6:PIN not tried: 3 or fewer attempts left, which mirol never spends",
        "7:the key was removed", "8:no such container"})
public final class Mirol implements Runnable {
  static final int OK = 0;
  static final int BAD_SIGNATURE = 1;
  static final int USAGE = 2;
  static final int FAILURE = 3;
  static final int WRONG_PIN = 4;
  static final int PIN_LOCKED = 5;
  static final int PIN_RESERVE = 6;
  static final int KEY_REMOVED = 7;
  static final int NO_CONTAINER = 8;

  /** The environment variable that may hold the user PIN. */
  static final String PIN_ENV = "MIROL_PIN";

  @Spec CommandSpec spec;

  @Override
  public void run() {
    throw new ParameterException(spec.commandLine(), "Missing command");
  }

  public static void main(String[] args) {
    System.exit(run(args));
  }

  /** Runs the tool with the arguments and returns its exit code. */
  static int run(String... args) {
    CommandLine cl = new CommandLine(new Mirol());
    cl.setExecutionExceptionHandler((ex, cmd, parseResult) -> {
      cmd.getErr().println("mirol: " + describe(ex));
      cmd.getErr().flush();
      return exitCode(ex);
    });
    try {
      return cl.execute(args);
    } catch (
        OutOfMemoryError e) { // picocli passes errors on; exit code 1 would mean "bad signature"
      System.err.println(
          "mirol: out of memory (inputs are held in memory whole): " + e.getMessage());
      return FAILURE;
    } catch (LinkageError e) { // the native library is missing or does not match
      System.err.println("mirol: " + e.getMessage());
      return FAILURE;
    } finally {
      // System.exit does not flush: print() output would be lost.
      cl.getOut().flush();
      cl.getErr().flush();
    }
  }

  /** The exit code of a failure: from the first typed exception in its cause chain. */
  static int exitCode(Throwable ex) {
    for (Throwable t = ex; t != null; t = t.getCause()) {
      if (t instanceof WrongPinException) {
        return WRONG_PIN;
      }
      if (t instanceof PinLockedException) {
        return PIN_LOCKED;
      }
      if (t instanceof PinReserveException) {
        return PIN_RESERVE;
      }
      if (t instanceof KeyRemovedException) {
        return KEY_REMOVED;
      }
      if (t instanceof NoSuchContainerException) {
        return NO_CONTAINER;
      }
      if (t instanceof AmbiguousContainerException) {
        return USAGE;
      }
    }
    return FAILURE;
  }

  /** No container of the keys present matches the name or index given. */
  static final class NoSuchContainerException extends IllegalArgumentException {
    private static final long serialVersionUID = 1L;

    NoSuchContainerException(String message) {
      super(message);
    }
  }

  /** A full name that more than one container has; the index picks one. */
  static final class AmbiguousContainerException extends IllegalArgumentException {
    private static final long serialVersionUID = 1L;

    AmbiguousContainerException(String message) {
      super(message);
    }
  }

  /** The message for a failure: the library's text, with a hint where one helps. */
  static String describe(Throwable ex) {
    if (ex instanceof NoSuchFileException) {
      return "no such file: " + ex.getMessage();
    }
    if (ex instanceof AccessDeniedException) {
      return "permission denied: " + ex.getMessage();
    }
    if (ex instanceof LinkageError && ex.getCause() instanceof LinkageError) {
      return ex.getMessage();
    }
    String text = ex.getMessage() == null ? ex.toString() : ex.getMessage();
    if (ex instanceof PinLockedException) {
      text += " (the PIN is locked; unblock it with the key's management tool)";
    } else if (ex instanceof KeyRemovedException) {
      text += " (the key was removed; plug it in and run the command again)";
    } else if (text.startsWith("VerifyUserPINSafety remainRetryTimes:")) {
      text += " (the PIN is not tried when 3 or fewer attempts remain, so that the key cannot"
          + " block; unblock or reset the PIN with the key's management tool)";
    }
    return text;
  }

  /** Version: from the jar's manifest. */
  static final class Version implements IVersionProvider {
    @Override
    public String[] getVersion() {
      String v = Mirol.class.getPackage().getImplementationVersion();
      return new String[] {"mirol " + (v == null ? "(development build)" : v)};
    }
  }

  // ---------------------------------------------------------------------------------------------
  // Shared pieces.

  /** Chooses one container of the enumeration by index or full name. */
  static UsbKeyContainer select(List<UsbKeyContainer> all, String ref) {
    if (ref.matches("[0-9]+")) {
      int index;
      try {
        index = Integer.parseInt(ref);
      } catch (NumberFormatException e) {
        index = Integer.MAX_VALUE;
      }
      if (index < all.size()) {
        return all.get(index);
      }
      throw new NoSuchContainerException("no container #" + ref + ": "
          + (all.isEmpty() ? "no containers found"
                           : all.size() + " found, #0 to #" + (all.size() - 1))
          + " (see 'mirol list')");
    }
    int index;
    try {
      index = UsbKeyContainer.indexOf(all, ref);
    } catch (IllegalArgumentException e) {
      throw new AmbiguousContainerException(e.getMessage() + " (see 'mirol list')");
    }
    if (index >= 0) {
      return all.get(index);
    }
    throw new NoSuchContainerException(
        "no container named '" + ref + "' (see 'mirol list' for the names)");
  }

  static byte[] readInput(String file) throws IOException {
    if (file.equals("-")) {
      return readAll(System.in);
    }
    try {
      return Files.readAllBytes(Path.of(file));
    } catch (FileSystemException e) {
      throw e; // names the file already
    } catch (IOException e) {
      throw namingFile(file, e);
    }
  }

  /** The JDK's bare "Is a directory" and the like, with the file they concern. */
  private static IOException namingFile(String file, IOException e) {
    return new IOException(file + ": " + e.getMessage(), e);
  }

  private static byte[] readAll(InputStream in) throws IOException {
    ByteArrayOutputStream out = new ByteArrayOutputStream();
    in.transferTo(out);
    return out.toByteArray();
  }

  static void writeOutput(String file, byte[] data) throws IOException {
    if (file.equals("-")) {
      System.out.write(data);
      System.out.flush();
      return;
    }
    try {
      Files.write(Path.of(file), data);
    } catch (FileSystemException e) {
      throw e;
    } catch (IOException e) {
      throw namingFile(file, e);
    }
  }

  static String label(CONTAINER_TYPE type) {
    return type == CONTAINER_TYPE.CONTAINER_SM2 ? "SM2" : "RSA";
  }

  /** The DER DigestInfo prefix of SHA-256: signing prefix || digest gives SHA256withRSA. */
  private static final byte[] SHA256_DIGEST_INFO =
      HexFormat.of().parseHex("3031300d060960864801650304020105000420");

  static byte[] sha256DigestInfo(UsbKeyContainer c, byte[] message) {
    byte[] digest = c.digest(message, HASH_TYPE.HASH_SHA256);
    byte[] info = Arrays.copyOf(SHA256_DIGEST_INFO, SHA256_DIGEST_INFO.length + digest.length);
    System.arraycopy(digest, 0, info, SHA256_DIGEST_INFO.length, digest.length);
    return info;
  }

  /** Where the PIN comes from: a file, the environment, or a prompt; never the command line. */
  static final class PinOptions {
    @Option(names = "--pin-file", paramLabel = "FILE",
        description =
            "Read the user PIN from the first line of FILE (else MIROL_PIN, else a prompt).")
    Path pinFile;

    /** The PIN as a fresh array that the caller wipes. */
    char[] read(CommandSpec spec, String containerName) throws IOException {
      // A source that yields no PIN is a usage error: sent to the key, it would cost a try.
      if (pinFile != null) {
        if (Files.isDirectory(pinFile)) {
          throw new ParameterException(
              spec.commandLine(), "--pin-file " + pinFile + " is a directory, not a PIN file");
        }
        byte[] bytes;
        try {
          bytes = Files.readAllBytes(pinFile);
        } catch (IOException e) {
          throw new ParameterException(spec.commandLine(),
              "--pin-file " + pinFile + " cannot be read: " + describe(e));
        }
        char[] pin = firstLine(bytes);
        if (pin.length == 0) {
          throw new ParameterException(
              spec.commandLine(), "--pin-file " + pinFile + " holds no PIN on its first line");
        }
        return pin;
      }
      String env = System.getenv(PIN_ENV);
      if (env != null) {
        if (env.isEmpty()) {
          throw new ParameterException(spec.commandLine(),
              PIN_ENV + " is set but empty; set the PIN in it, or unset it to be asked");
        }
        return env.toCharArray();
      }
      Console console = System.console();
      if (console == null) {
        throw new ParameterException(spec.commandLine(),
            "A PIN is needed: give --pin-file FILE or set MIROL_PIN (no terminal to prompt on)");
      }
      char[] pin = console.readPassword("PIN for %s: ", containerName);
      if (pin == null) {
        throw new ParameterException(spec.commandLine(), "No PIN entered");
      }
      return pin;
    }

    private static char[] firstLine(byte[] bytes) {
      try {
        CharBuffer chars = StandardCharsets.UTF_8.decode(ByteBuffer.wrap(bytes));
        int n = 0;
        while (n < chars.limit() && chars.get(n) != '\n' && chars.get(n) != '\r') {
          n++;
        }
        char[] pin = new char[n];
        chars.get(pin, 0, n);
        Arrays.fill(chars.array(), '\0');
        return pin;
      } finally {
        Arrays.fill(bytes, (byte) 0);
      }
    }

    /** Verifies the PIN on the container's application; a wrong PIN is a failure. */
    void login(CommandSpec spec, UsbKeyContainer c) throws IOException {
      char[] pin = read(spec, c.name());
      try {
        c.login(pin);
      } finally {
        Arrays.fill(pin, '\0');
      }
    }
  }

  /** A command on one container: enumerates, selects, runs, closes everything. */
  abstract static class ContainerCommand implements Callable<Integer> {
    @Spec CommandSpec spec;

    @Parameters(index = "0", paramLabel = "CONTAINER",
        description = "Index from 'mirol list', or the full name device:application:container.")
    String containerRef;

    @Override
    public Integer call() throws Exception {
      List<UsbKeyContainer> all = UsbKeyContainer.enumerate();
      try {
        return run(select(all, containerRef));
      } finally {
        UsbKeyContainer.closeAll(all);
      }
    }

    abstract int run(UsbKeyContainer c) throws Exception;

    PrintWriter out() {
      return spec.commandLine().getOut();
    }
  }

  // ---------------------------------------------------------------------------------------------
  // Commands.

  @Command(name = "list", mixinStandardHelpOptions = true,
      description = "Lists the usable containers of every key present, one per line.")
  static final class ListCommand implements Callable<Integer> {
    @Spec CommandSpec spec;

    @Override
    public Integer call() {
      PrintWriter out = spec.commandLine().getOut();
      List<UsbKeyContainer> all = UsbKeyContainer.enumerate();
      try {
        if (all.isEmpty()) {
          out.println(
              "No key containers found (is a key present, and its driver library on the library"
              + " search path?)");
          return OK;
        }
        List<String[]> rows = new ArrayList<>();
        rows.add(new String[] {
            "#", "CONTAINER", "TYPE", "BITS", "SERIAL", "SIGNING CERTIFICATE", "EXPIRES"});
        for (int i = 0; i < all.size(); i++) {
          UsbKeyContainer c = all.get(i);
          String subject = "-";
          String expires = "-";
          try {
            CertSummary cert = CertSummary.parse(c.certificateBytes(true));
            subject = cert.shortSubject();
            expires = CertSummary.date(cert.notAfter);
          } catch (IllegalArgumentException e) {
            // not a certificate we can read: show the rest of the row
          }
          rows.add(new String[] {String.valueOf(i), c.name(), label(c.type()),
              String.valueOf(c.bitLength(true)), c.serialNumber(), subject, expires});
        }
        printTable(out, rows);
        out.println();
        out.println("Key store aliases (Java KeyStore type SKF of the provider Mirol):");
        for (UsbKeyContainer c : all) {
          String[] parts = c.name().split(":");
          for (boolean signing : new boolean[] {true, false}) {
            out.println("  " + SkfKeyStore.alias(c.serialNumber(), parts[parts.length - 2],
                parts[parts.length - 1], signing));
          }
        }
        return OK;
      } finally {
        UsbKeyContainer.closeAll(all);
      }
    }

    private static void printTable(PrintWriter out, List<String[]> rows) {
      int[] width = new int[rows.get(0).length];
      for (String[] row : rows) {
        for (int i = 0; i < row.length; i++) {
          width[i] = Math.max(width[i], row[i].length());
        }
      }
      for (String[] row : rows) {
        StringBuilder line = new StringBuilder();
        for (int i = 0; i < row.length; i++) {
          line.append(row[i]);
          if (i + 1 < row.length) {
            line.append(" ".repeat(width[i] - row[i].length() + 2));
          }
        }
        out.println(line);
      }
    }
  }

  @Command(name = "info", mixinStandardHelpOptions = true,
      description =
          "Shows a container: key serial number, type, key lengths, certificates, PIN attempts left.")
  static final class InfoCommand extends ContainerCommand {
    @Override
    int run(UsbKeyContainer c) {
      PrintWriter out = out();
      out.printf("Container:               %s%n", c.name());
      out.printf("Key serial number:       %s%n", c.serialNumber());
      out.printf("Type:                    %s%n", label(c.type()));
      out.printf("Signing key:             %d bits%n", c.bitLength(true));
      out.printf("Encryption key:          %d bits%n", c.bitLength(false));
      out.printf("Signing certificate:     %s%n", certLine(c.certificateBytes(true)));
      out.printf("Encryption certificate:  %s%n", certLine(c.certificateBytes(false)));
      out.printf("PIN attempts left:       %d%n", c.remainingPinRetries());
      return OK;
    }

    private static String certLine(byte[] der) {
      try {
        CertSummary s = CertSummary.parse(der);
        return s.subject + ", " + s.signatureAlgorithm + ", valid " + CertSummary.date(s.notBefore)
            + " to " + CertSummary.date(s.notAfter);
      } catch (IllegalArgumentException e) {
        return der.length + " bytes, not a readable X.509 certificate";
      }
    }
  }

  @Command(name = "cert", mixinStandardHelpOptions = true,
      description =
          {"Shows or saves a certificate of a container (the signing certificate unless --enc).",
              "Without -o and --pem it prints a summary and the certificate in PEM."})
  static final class CertCommand extends ContainerCommand {
    @Option(names = "--enc", description = "The encryption certificate instead of the signing one.")
    boolean encryption;

    @Option(names = "--pem", description = "PEM text instead of DER (and no summary).") boolean pem;

    @Option(names = {"-o", "--out"}, paramLabel = "FILE",
        description = "Write the certificate to FILE.")
    String outFile;

    @Override
    int run(UsbKeyContainer c) throws IOException {
      byte[] der = c.certificateBytes(!encryption);
      if (outFile != null) {
        writeOutput(outFile, pem ? pem(der).getBytes(StandardCharsets.US_ASCII) : der);
        out().printf("Wrote the %s certificate of %s to %s%n", which(), c.name(), outFile);
        return OK;
      }
      if (!pem) {
        CertSummary s = CertSummary.parse(der);
        out().printf("Certificate: %s certificate of %s%n", which(), c.name());
        out().printf("  Subject:    %s%n", s.subject);
        out().printf("  Issuer:     %s%n", s.issuer);
        out().printf("  Serial:     %s%n", s.serial.toString(16));
        out().printf("  Valid from: %s%n", CertSummary.dateTime(s.notBefore));
        out().printf("  Valid to:   %s%n", CertSummary.dateTime(s.notAfter));
        out().printf("  Key:        %s, %d bits%n", s.keyAlgorithm, c.bitLength(!encryption));
        out().printf("  Signature:  %s%n", s.signatureAlgorithm);
      }
      out().print(pem(der));
      return OK;
    }

    private String which() {
      return encryption ? "encryption" : "signing";
    }

    private static String pem(byte[] der) {
      return "-----BEGIN CERTIFICATE-----\n"
          + Base64.getMimeEncoder(64, new byte[] {'\n'}).encodeToString(der)
          + "\n-----END CERTIFICATE-----\n";
    }
  }

  /** The digests the key computes. */
  enum Algorithm {
    sm3(HASH_TYPE.HASH_SM3),
    sha1(HASH_TYPE.HASH_SHA1),
    sha256(HASH_TYPE.HASH_SHA256);

    final HASH_TYPE hashType;

    Algorithm(HASH_TYPE hashType) {
      this.hashType = hashType;
    }
  }

  @Command(name = "digest", mixinStandardHelpOptions = true,
      description = "Hashes a file (or standard input) on the key and prints the digest in hex.")
  static final class DigestCommand implements Callable<Integer> {
    @Spec CommandSpec spec;

    @Option(
        names = "--alg", required = true, paramLabel = "ALG", description = "sm3, sha1 or sha256.")
    Algorithm algorithm;

    @Option(names = "--in", paramLabel = "FILE", defaultValue = "-",
        description = "The data (default: standard input).")
    String inFile;

    @Option(names = {"-c", "--container"}, paramLabel = "CONTAINER", defaultValue = "0",
        description = "The key to hash on, named by one of its containers (default: 0).")
    String containerRef;

    @Override
    public Integer call() throws IOException {
      byte[] data = readInput(inFile);
      List<UsbKeyContainer> all = UsbKeyContainer.enumerate();
      try {
        byte[] digest = select(all, containerRef).digest(data, algorithm.hashType);
        spec.commandLine().getOut().println(HexFormat.of().formatHex(digest) + "  " + inFile);
        return OK;
      } finally {
        UsbKeyContainer.closeAll(all);
      }
    }
  }

  @Command(name = "sign", mixinStandardHelpOptions = true,
      description = {"Signs a file with the container's signing key (asks for the PIN).",
          "SM2: SM3 with the signer id (Z) over the file; the signature is DER"
              + " SEQUENCE { INTEGER r, INTEGER s } (as openssl writes and reads it), or with --raw"
              + " 64 bytes, r then s.",
          "RSA: SHA-256 of the file, signed as PKCS#1 v1.5 SHA256withRSA (as 'openssl dgst -sha256"
              + " -verify' checks it)."})
  static final class SignCommand extends ContainerCommand {
    @Option(names = "--in", required = true, paramLabel = "FILE", description = "The file to sign.")
    String inFile;

    @Option(names = {"-o", "--out"}, required = true, paramLabel = "SIG",
        description = "Where to write the signature.")
    String sigFile;

    @Option(names = "--id", paramLabel = "ID",
        description = "SM2 signer id (default 1234567812345678).")
    String id;

    @Option(names = "--raw", description = "SM2: write 64 bytes r||s instead of DER.")
    boolean raw;

    @Mixin PinOptions pin;

    @Override
    int run(UsbKeyContainer c) throws IOException {
      CONTAINER_TYPE type = c.type();
      if ((id != null || raw) && type != CONTAINER_TYPE.CONTAINER_SM2) {
        throw new ParameterException(
            spec.commandLine(), (raw ? "--raw" : "--id") + " applies to SM2 containers only");
      }
      byte[] message = readInput(inFile);
      pin.login(spec, c);
      byte[] signature;
      if (type == CONTAINER_TYPE.CONTAINER_SM2) {
        byte[] rs = c.signMessage(message, sm2Id(id));
        signature = raw ? rs : Sm2Codec.signatureToDer(rs);
      } else {
        signature = c.sign(sha256DigestInfo(c, message));
      }
      writeOutput(sigFile, signature);
      if (!sigFile.equals("-")) {
        out().printf("Signed %s with %s (%s): %d-byte signature written to %s%n", inFile, c.name(),
            label(type), signature.length, sigFile);
      }
      return OK;
    }
  }

  static byte[] sm2Id(String id) {
    return (id == null ? UsbKeyContainer.DEFAULT_SM2_ID : id).getBytes(StandardCharsets.UTF_8);
  }

  @Command(name = "verify", mixinStandardHelpOptions = true,
      description = {"Checks a signature made by 'mirol sign' (SM2: DER or 64 bytes r||s).",
          "Exit code 0: valid; 1: does not verify."})
  static final class VerifyCommand extends ContainerCommand {
    @Option(names = "--in", required = true, paramLabel = "FILE", description = "The signed file.")
    String inFile;

    @Option(
        names = "--sig", required = true, paramLabel = "SIG", description = "The signature file.")
    String sigFile;

    @Option(names = "--id", paramLabel = "ID",
        description = "SM2 signer id (default 1234567812345678).")
    String id;

    @Override
    int run(UsbKeyContainer c) throws IOException {
      CONTAINER_TYPE type = c.type();
      if (id != null && type != CONTAINER_TYPE.CONTAINER_SM2) {
        throw new ParameterException(spec.commandLine(), "--id applies to SM2 containers only");
      }
      byte[] message = readInput(inFile);
      byte[] signature = readInput(sigFile);
      boolean valid;
      String why = "";
      if (type == CONTAINER_TYPE.CONTAINER_SM2) {
        byte[] rs = null;
        try {
          rs = Sm2Codec.signatureFromDerOrRaw(signature);
        } catch (IllegalArgumentException e) {
          why = " (" + e.getMessage() + ")";
        }
        valid = rs != null && c.verifyMessage(message, rs, sm2Id(id));
      } else {
        valid = c.verify(sha256DigestInfo(c, message), signature);
      }
      if (valid) {
        out().printf("Signature OK: %s is signed by %s%n", inFile, c.name());
        return OK;
      }
      out().printf("Signature does NOT verify: %s with %s%s%n", inFile, sigFile, why);
      return BAD_SIGNATURE;
    }
  }

  @Command(name = "encrypt", mixinStandardHelpOptions = true,
      description =
          {"Encrypts a file with the container's encryption public key (or the signing one).",
              "SM2: at most 1 MiB (1048576 bytes); GM/T 0009 DER SEQUENCE { x, y, C3, C2 }"
                  + " (as openssl writes and reads it), or with --raw C1||C3||C2 ="
                  + " 04||x||y||C3||C2.",
              "RSA: PKCS#1 v1.5, at most bits/8 - 11 bytes."})
  static final class EncryptCommand extends ContainerCommand {
    @Option(names = "--in", required = true, paramLabel = "FILE", description = "The plaintext.")
    String inFile;

    @Option(names = {"-o", "--out"}, required = true, paramLabel = "FILE",
        description = "Where to write the ciphertext.")
    String outFile;

    @Option(names = "--signing-key",
        description = "Use the signing key pair instead of the encryption key pair.")
    boolean signingKey;

    @Option(names = "--raw", description = "SM2: write 04||x||y||C3||C2 instead of DER.")
    boolean raw;

    @Override
    int run(UsbKeyContainer c) throws IOException {
      boolean sm2 = c.type() == CONTAINER_TYPE.CONTAINER_SM2;
      if (raw && !sm2) {
        throw new ParameterException(spec.commandLine(), "--raw applies to SM2 containers only");
      }
      byte[] plain = readInput(inFile);
      if (sm2 && plain.length > UsbKeyContainer.MAX_SM2_PLAINTEXT) {
        throw new IllegalArgumentException(inFile + ": " + UsbKeyContainer.sm2TooLong(plain.length));
      }
      if (!sm2) {
        int limit = c.bitLength(signingKey) / 8 - 11;
        if (plain.length > limit) {
          throw new IllegalArgumentException(inFile + " has " + plain.length
              + " bytes; this RSA key encrypts at most " + limit
              + " (use an SM2 container for larger data)");
        }
      }
      byte[] cipher = c.encrypt(signingKey, plain);
      Arrays.fill(plain, (byte) 0);
      if (sm2) {
        cipher = raw ? Sm2Codec.ciphertextToRaw(cipher) : Sm2Codec.ciphertextToDer(cipher);
      }
      writeOutput(outFile, cipher);
      if (!outFile.equals("-")) {
        out().printf("Encrypted %s for %s (%s key): %d bytes written to %s%n", inFile, c.name(),
            signingKey ? "signing" : "encryption", cipher.length, outFile);
      }
      return OK;
    }
  }

  @Command(name = "decrypt", mixinStandardHelpOptions = true,
      description =
          {"Decrypts a file made by 'mirol encrypt' with the container's private key (asks for the PIN).",
              "SM2 takes GM/T 0009 DER, 04||x||y||C3||C2, or x||y||C3||C2."})
  static final class DecryptCommand extends ContainerCommand {
    @Option(names = "--in", required = true, paramLabel = "FILE", description = "The ciphertext.")
    String inFile;

    @Option(names = {"-o", "--out"}, required = true, paramLabel = "FILE",
        description = "Where to write the plaintext.")
    String outFile;

    @Option(names = "--signing-key",
        description = "Use the signing key pair instead of the encryption key pair.")
    boolean signingKey;

    @Mixin PinOptions pin;

    @Override
    int run(UsbKeyContainer c) throws IOException {
      byte[] cipher = readInput(inFile);
      if (c.type() == CONTAINER_TYPE.CONTAINER_SM2) {
        cipher = Sm2Codec.ciphertextFromAny(cipher); // says so when it is none of the forms
      }
      pin.login(spec, c);
      byte[] plain = c.decrypt(signingKey, cipher);
      try {
        writeOutput(outFile, plain);
      } finally {
        Arrays.fill(plain, (byte) 0);
      }
      if (!outFile.equals("-")) {
        out().printf("Decrypted %s with %s (%s key): %d bytes written to %s%n", inFile, c.name(),
            signingKey ? "signing" : "encryption", plain.length, outFile);
      }
      return OK;
    }
  }

  @Command(name = "pin-status", mixinStandardHelpOptions = true,
      description = "Shows how many user PIN attempts are left on the container's application.")
  static final class PinStatusCommand extends ContainerCommand {
    @Override
    int run(UsbKeyContainer c) {
      int left = c.remainingPinRetries();
      out().printf("%s: %d PIN attempts left%s%n", c.name(), left,
          left <= 3 ? " (mirol no longer tries a PIN; unblock it with the key's management tool)"
                    : "");
      return OK;
    }
  }

  @Command(name = "verify-pin", mixinStandardHelpOptions = true,
      description =
          "Checks the user PIN (from --pin-file, MIROL_PIN or a prompt). A wrong PIN fails with exit code 4.")
  static final class VerifyPinCommand extends ContainerCommand {
    @Mixin PinOptions pin;

    @Override
    int run(UsbKeyContainer c) throws IOException {
      pin.login(spec, c);
      out().printf("PIN accepted for %s (%d attempts left)%n", c.name(), c.remainingPinRetries());
      return OK;
    }
  }

  @Command(name = "lock", mixinStandardHelpOptions = true,
      description =
          {"Holds the lock of the container's key until Enter (or end of input, or --seconds).",
              "The lock keeps out only other lockers: another 'mirol lock', or a program that"
                  + " calls lock(), waits until it is released. Other calls, such as another"
                  + " program's 'mirol sign', still reach the key meanwhile."})
  static final class LockCommand extends ContainerCommand {
    @Option(names = "--timeout", paramLabel = "MS", defaultValue = "10000",
        description = "How long to wait for the lock (default: ${DEFAULT-VALUE} ms).")
    int timeoutMillis;

    @Option(names = "--seconds", paramLabel = "N",
        description = "Hold the lock for N seconds instead of until Enter.")
    Integer seconds;

    @Override
    int run(UsbKeyContainer c) throws Exception {
      c.lock(timeoutMillis);
      try {
        out().printf("Locked the key of %s%s%n", c.name(),
            seconds == null ? "; press Enter to release it" : " for " + seconds + " s");
        out().flush();
        if (seconds != null) {
          Thread.sleep(seconds * 1000L);
        } else {
          int ch;
          do {
            ch = System.in.read();
          } while (ch != -1 && ch != '\n');
        }
      } finally {
        c.unlock();
      }
      out().printf("Released the key of %s%n", c.name());
      return OK;
    }
  }

  @Command(name = "unlock", mixinStandardHelpOptions = true,
      description = {"Asks the key that holds the container to release its lock, then checks"
              + " whether the key is free.",
          "A lock belongs to the connection that took it: one that another running program holds"
              + " stays until that program releases it or ends (exit code 3 then)."})
  static final class UnlockCommand extends ContainerCommand {
    /** How long the check waits for the lock; long enough for a key that is free. */
    static final int PROBE_MILLIS = 200;

    @Override
    int run(UsbKeyContainer c) {
      c.unlock();
      // A key answers OK to an unlock even when another connection keeps its lock, so only
      // taking the lock tells whether the key is free.
      try {
        c.lock(PROBE_MILLIS);
      } catch (MirolException e) {
        if (!"TIMEOUTERR".equals(e.codeName())) {
          throw e;
        }
        spec.commandLine().getErr().printf("mirol: the key of %s answered OK to the unlock, but"
                + " another program still holds its lock (it stays until that program releases"
                + " it or ends)%n",
            c.name());
        return FAILURE;
      }
      c.unlock();
      out().printf("The key of %s is not locked (the key answered OK, and the lock was free)%n",
          c.name());
      return OK;
    }
  }
}
