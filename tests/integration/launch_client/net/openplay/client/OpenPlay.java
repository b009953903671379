package net.openplay.client;

import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;

/**
 * The smallest client the launcher's tests start: it acknowledges readiness
 * with the launch variables it was given, says so on standard output, and
 * waits until it is ended.
 */
public final class OpenPlay {
  private OpenPlay() {}

  public static void main(String[] args) throws Exception {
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
    Thread.sleep(Long.MAX_VALUE);
  }
}
