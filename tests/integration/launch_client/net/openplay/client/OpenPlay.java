package net.openplay.client;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;

/**
 * The smallest client the launcher's tests start: it acknowledges readiness
 * with the launch variables it was given, says so on standard output, and
 * waits until it is ended.
 *
 * <p>Two arguments change how it ends, for the tests of a client's end:
 * "--exit-after-ack" exits with code 0 right after the acknowledgement, and
 * "--close-after-ms=N" takes N milliseconds to close once it is asked to
 * (as a game that is still saving would), instead of closing at once.
 */
public final class OpenPlay {
  private OpenPlay() {}

  public static void main(String[] args) throws Exception {
    boolean exitAfterAck = false;
    long closeAfterMs = 0;
    for (String arg : args) {
      if (arg.equals("--exit-after-ack")) {
        exitAfterAck = true;
      } else if (arg.startsWith("--close-after-ms=")) {
        closeAfterMs = Long.parseLong(arg.substring("--close-after-ms=".length()));
      }
    }
    if (closeAfterMs > 0) {
      final long closing = closeAfterMs;
      Runtime.getRuntime().addShutdownHook(new Thread(() -> {
        System.out.println("test client closing");
        System.out.flush();
        try {
          Thread.sleep(closing);
        } catch (InterruptedException e) {
          Thread.currentThread().interrupt();
        }
      }));
    }
    String nonce = System.getenv("TAMSEL_LAUNCH_NONCE");
    Path ackDir = Path.of(System.getenv("TAMSEL_LAUNCH_ACK_DIR"));
    String ack = "{\"game\":\"" + System.getenv("TAMSEL_LAUNCH_GAME") + "\",\"channel\":\""
        + System.getenv("TAMSEL_LAUNCH_CHANNEL") + "\",\"version\":\"" + System.getenv("TAMSEL_LAUNCH_VERSION")
        + "\",\"nonce\":\"" + nonce + "\"}";
    Path temp = ackDir.resolve(nonce + ".ack.json.tmp");
    Files.write(temp, ack.getBytes(StandardCharsets.UTF_8));
    Files.move(temp, ackDir.resolve(nonce + ".ack.json"), StandardCopyOption.ATOMIC_MOVE);
    System.out.println("test client ready: " + String.join(" ", args));
    System.out.flush();
    if (exitAfterAck) {
      // Halt, not exit: no shutdown work may stand between the
      // acknowledgement and the end.
      Runtime.getRuntime().halt(0);
    }
    Thread.sleep(Long.MAX_VALUE);
  }
}
