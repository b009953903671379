package net.openplay.client;

import java.io.IOException;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.util.concurrent.CountDownLatch;

/**
 * A tiny demo game client that follows the launcher's client contract and
 * draws nothing: it reads the launch variables it is given, acknowledges
 * readiness with the launch nonce, ticks on standard output until it is
 * asked to stop, and exits cleanly on SIGTERM.
 */
public final class OpenPlay {
  private OpenPlay() {}

  public static void main(String[] args) throws Exception {
    String game = required("TAMSEL_LAUNCH_GAME");
    String channel = required("TAMSEL_LAUNCH_CHANNEL");
    String version = required("TAMSEL_LAUNCH_VERSION");
    String nonce = required("TAMSEL_LAUNCH_NONCE");
    Path ackDir = Path.of(required("TAMSEL_LAUNCH_ACK_DIR"));

    System.out.println("demo client up: game=" + game + " channel=" + channel + " version=" + version);
    System.out.println("user.home=" + System.getProperty("user.home") + " args=" + String.join(" ", args));

    // SIGTERM is how the launcher asks a client to close. Left to the JVM it
    // would end with 143, which reads as a crash; a client asked to stop ends
    // cleanly, with 0. Every other way out halts with its own code before the
    // hooks run, so this hook only ever sees a signal.
    CountDownLatch stopped = new CountDownLatch(1);
    Runtime.getRuntime().addShutdownHook(new Thread(() -> {
      stopped.countDown();
      System.out.println("demo client stopping");
      System.out.flush();
      Runtime.getRuntime().halt(0);
    }));

    try {
      acknowledge(ackDir, nonce, game, channel, version);
    } catch (IOException e) {
      System.err.println("cannot acknowledge readiness: " + e);
      System.err.flush();
      Runtime.getRuntime().halt(3);
    }
    System.out.println("demo client ready");
    System.out.flush();

    for (long tick = 1; stopped.getCount() > 0; ++tick) {
      Thread.sleep(1000);
      System.out.println("tick " + tick);
      System.out.flush();
    }
  }

  private static String required(String name) {
    String value = System.getenv(name);
    if (value == null || value.isEmpty()) {
      System.err.println("missing launch variable " + name);
      System.err.flush();
      Runtime.getRuntime().halt(2);
    }
    return value;
  }

  // Written beside its final name and renamed over it, so the launcher never
  // reads half an acknowledgement.
  private static void acknowledge(Path ackDir, String nonce, String game, String channel, String version)
      throws IOException {
    String json = "{\"game\":" + quote(game) + ",\"channel\":" + quote(channel) + ",\"version\":" + quote(version)
        + ",\"nonce\":" + quote(nonce) + "}";
    Path target = ackDir.resolve(nonce + ".ack.json");
    Path temp = ackDir.resolve(nonce + ".ack.json.tmp");
    Files.write(temp, json.getBytes(StandardCharsets.UTF_8));
    Files.move(temp, target, StandardCopyOption.ATOMIC_MOVE, StandardCopyOption.REPLACE_EXISTING);
  }

  private static String quote(String text) {
    StringBuilder out = new StringBuilder("\"");
    for (char c : text.toCharArray()) {
      if (c == '"' || c == '\\') {
        out.append('\\').append(c);
      } else if (c < 0x20) {
        out.append(String.format("\\u%04x", (int) c));
      } else {
        out.append(c);
      }
    }
    return out.append('"').toString();
  }
}
