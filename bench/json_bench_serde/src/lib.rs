//! serde_json reading and writing the benchmark's records, for the C++
//! benchmark to time beside the project's engine. Each entry point runs one
//! operation `iters` times over the same text and returns the nanoseconds
//! spent, or u64::MAX when the operation fails; `json_bench_serde_echo`
//! runs it once and hands back compact text of the result, so the caller
//! can check that every contender read the same thing.

use serde::{Deserialize, Serialize};
use std::collections::BTreeMap;
use std::time::Instant;

#[derive(Serialize, Deserialize)]
struct FileEntry {
    path: String,
    size: u64,
    sha256: String,
    flags: Vec<String>,
}

#[derive(Serialize, Deserialize)]
struct Inventory {
    game_id: String,
    version: String,
    files: Vec<FileEntry>,
}

#[derive(Serialize, Deserialize)]
struct LaunchParams {
    game_id: String,
    instance: String,
    arguments: Vec<String>,
    offline: bool,
}

#[derive(Serialize, Deserialize)]
struct Request {
    auth_token: String,
    operation_id: Option<String>,
    command: String,
    params: LaunchParams,
}

#[derive(Deserialize)]
struct GenericRequest {
    auth_token: String,
    operation_id: Option<String>,
    command: String,
    params: serde_json::Value,
}

#[derive(Serialize, Deserialize)]
struct GameSettings {
    install_dir: Option<String>,
    auto_update: bool,
    launch_args: Vec<String>,
    env: BTreeMap<String, String>,
    max_memory_mb: u32,
    ui_scale: f64,
}

#[derive(Serialize, Deserialize)]
struct Settings {
    schema: String,
    language: String,
    games: BTreeMap<String, GameSettings>,
}

// Keeps a result alive as far as the optimiser can tell (std's black_box
// is younger than Debian's compiler).
fn keep<T>(x: T) -> T {
    unsafe {
        let r = std::ptr::read_volatile(&x);
        std::mem::forget(x);
        r
    }
}

const READ_TYPED: u32 = 0;
const READ_TREE: u32 = 1;
const WRITE: u32 = 2;
const READ_THROUGH_VALUE: u32 = 3;

const INVENTORY: u32 = 0;
const REQUEST: u32 = 1;
const SETTINGS: u32 = 2;

fn through_value(text: &str) -> serde_json::Result<Request> {
    let line: GenericRequest = serde_json::from_str(text)?;
    let params: LaunchParams = serde_json::from_value(line.params)?;
    Ok(Request { auth_token: line.auth_token, operation_id: line.operation_id, command: line.command, params })
}

fn timed<T>(iters: u64, mut op: impl FnMut() -> serde_json::Result<T>) -> u64 {
    let start = Instant::now();
    for _ in 0..iters {
        match op() {
            Ok(v) => drop(keep(v)),
            Err(_) => return u64::MAX,
        }
    }
    start.elapsed().as_nanos() as u64
}

fn time_write<T: Serialize>(iters: u64, value: &T, pretty: bool) -> u64 {
    timed(iters, || if pretty { serde_json::to_string_pretty(value) } else { serde_json::to_string(value) })
}

fn run(op: u32, shape: u32, text: &str, iters: u64) -> u64 {
    match (op, shape) {
        (READ_TYPED, INVENTORY) => timed(iters, || serde_json::from_str::<Inventory>(text)),
        (READ_TYPED, REQUEST) => timed(iters, || serde_json::from_str::<Request>(text)),
        (READ_TYPED, SETTINGS) => timed(iters, || serde_json::from_str::<Settings>(text)),
        (READ_TREE, _) => timed(iters, || serde_json::from_str::<serde_json::Value>(text)),
        (READ_THROUGH_VALUE, REQUEST) => timed(iters, || through_value(text)),
        (WRITE, INVENTORY) => match serde_json::from_str::<Inventory>(text) {
            Ok(v) => time_write(iters, &v, false),
            Err(_) => u64::MAX,
        },
        (WRITE, REQUEST) => match serde_json::from_str::<Request>(text) {
            Ok(v) => time_write(iters, &v, false),
            Err(_) => u64::MAX,
        },
        (WRITE, SETTINGS) => match serde_json::from_str::<Settings>(text) {
            Ok(v) => time_write(iters, &v, true),
            Err(_) => u64::MAX,
        },
        _ => u64::MAX,
    }
}

fn echo(op: u32, shape: u32, text: &str) -> serde_json::Result<String> {
    match (op, shape) {
        (READ_TYPED, INVENTORY) => serde_json::to_string(&serde_json::from_str::<Inventory>(text)?),
        (READ_TYPED, REQUEST) => serde_json::to_string(&serde_json::from_str::<Request>(text)?),
        (READ_TYPED, SETTINGS) => serde_json::to_string(&serde_json::from_str::<Settings>(text)?),
        (READ_TREE, _) => serde_json::to_string(&serde_json::from_str::<serde_json::Value>(text)?),
        (READ_THROUGH_VALUE, REQUEST) => serde_json::to_string(&through_value(text)?),
        (WRITE, INVENTORY) => serde_json::to_string(&serde_json::from_str::<Inventory>(text)?),
        (WRITE, REQUEST) => serde_json::to_string(&serde_json::from_str::<Request>(text)?),
        (WRITE, SETTINGS) => serde_json::to_string_pretty(&serde_json::from_str::<Settings>(text)?),
        _ => Err(serde::de::Error::custom("unknown operation")),
    }
}

unsafe fn text_of<'a>(text: *const u8, len: usize) -> Option<&'a str> {
    std::str::from_utf8(std::slice::from_raw_parts(text, len)).ok()
}

#[no_mangle]
pub unsafe extern "C" fn json_bench_serde_time(op: u32, shape: u32, text: *const u8, len: usize, iters: u64) -> u64 {
    match text_of(text, len) {
        Some(t) => run(op, shape, t, iters),
        None => u64::MAX,
    }
}

/// Writes the result's text into `out` when it fits in `cap` bytes and
/// returns its length (u64::MAX on failure); call again with more room
/// when the length exceeds `cap`.
#[no_mangle]
pub unsafe extern "C" fn json_bench_serde_echo(op: u32, shape: u32, text: *const u8, len: usize, out: *mut u8, cap: usize) -> u64 {
    let t = match text_of(text, len) {
        Some(t) => t,
        None => return u64::MAX,
    };
    match echo(op, shape, t) {
        Ok(s) => {
            if s.len() <= cap {
                std::ptr::copy_nonoverlapping(s.as_ptr(), out, s.len());
            }
            s.len() as u64
        }
        Err(_) => u64::MAX,
    }
}
