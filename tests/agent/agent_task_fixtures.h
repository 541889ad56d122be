/*
 * Holds three agent tasks as compact JSON text for tests to read, write and compare: one with rich
 * values, one with empty or zero values, and one cut down to the members a task must have. The
 * first two are compared byte for byte with what a task writes after reading them, so their member
 * order, spacing and escapes matter as much as their values. The texts are UTF-8 bytes, so a
 * caller has to convert them with QString::fromUtf8.
 */
#pragma once

// Stored task texts for the tests. Kept out of the test source because Qt 6.4's
// moc misreads raw strings that contain a backslash before a quote.

namespace {

// Adjacent raw strings join into one line of JSON without gaps, so a space or line break added
// inside a piece would break the round trip. Tests also rely on single values here, such as
// topicId 12, two requests, three sources and the status "completed", which makes the task one
// that cannot resume.
const char *const fullTask =
    R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","createdAt":1700000000000,"providerId":3,)"
    R"("model":"claude-sonnet","protocol":"anthropic","projectId":5,"goal":"写一份报告 😀",)"
    R"("systemPrompt":"Be brief","endpoint":"https://api.example.com/v1","topicId":12,)"
    R"("userMessageId":40,"answerMessageId":41,"totalMs":5230,"outputTokenLimit":8192,)"
    R"("finishNotice":"budget","requests":[{"round":1,"output_limit":8192,"tools_enabled":true,)"
    R"("status":"completed","input_tokens":1200,"output_tokens":300},{"round":2,"status":"failed",)"
    R"("code":"network","http_status":503}],"providerName":"Claude","providerPresetId":"anthropic",)"
    R"("contextTokens":4000,"contextWindowTokens":32768,"contextCompacted":true,"contextBlocked":false,)"
    R"("status":"completed","answer":"Done.\n\"quoted\" \\ tab\t","error":null,"errorCode":null,)"
    R"("rounds":2,"calls":2,"inputTokens":1200,"outputTokens":300,"usageComplete":false,)"
    R"("finalReady":true,"instructions":["Use tables","再短一点"],"messages":[{"role":"user",)"
    R"("content":"写一份报告 😀"},{"role":"assistant","content":[{"type":"tool_use","id":"t1",)"
    R"("name":"web_search","input":{"query":"q","count":5}}]},{"role":"user","content":[{"type":)"
    R"("tool_result","tool_use_id":"t1","content":"{\"results\":[]}"}]}],"pending":[{"id":"t2",)"
    R"("name":"save_artifact","arguments":{"name":"r.md","content":"x"},"step":1}],"steps":[{"name":)"
    R"("web_search","arguments":{"query":"q"},"status":"completed","result":{"results":[],)"
    R"("score":0.5}},{"name":"save_artifact","arguments":{"name":"r.md","content":"x"},"status":)"
    R"("pending"}],"artifacts":[{"name":"r.md","file":"report.md","source":)"
    R"("report-0123456789abcdef0123456789abcdef.md"}],"sources":[{"label":"https://e.example/a",)"
    R"("title":"A","url":"https://e.example/a","excerpt":"text","publishedAt":"2024-01-01"},)"
    R"({"documentId":7,"chunk":0,"label":"K7-1","title":"Doc","excerpt":"e"},{"label":)"
    R"("https://e.example/b","title":"https://e.example/b","url":"https://e.example/b",)"
    R"("excerpt":"page","read":true}]})";

// Every member is written out, with null, zero, false or empty text and lists for most of them.
// The id of dashes and the createdAt of -1 are accepted on reading, so the id check does not
// demand hexadecimal digits and a time may be negative.
const char *const emptyTask =
    R"({"id":"------------------------------------","createdAt":-1,"providerId":0,"model":"",)"
    R"("protocol":"openAi","projectId":null,"goal":"","systemPrompt":"","endpoint":"","topicId":null,)"
    R"("userMessageId":null,"answerMessageId":null,"totalMs":null,"outputTokenLimit":0,)"
    R"("finishNotice":null,"requests":[],"providerName":null,"providerPresetId":null,)"
    R"("contextTokens":0,"contextWindowTokens":0,"contextCompacted":false,"contextBlocked":false,)"
    R"("status":"paused","answer":"","error":null,"errorCode":null,"rounds":0,"calls":0,)"
    R"("inputTokens":0,"outputTokens":0,"usageComplete":true,"finalReady":false,"instructions":[],)"
    R"("messages":[],"pending":[],"steps":[],"artifacts":[],"sources":[]})";

/// Only the required members; everything else takes its default.
const char *const requiredOnly =
    R"({"id":"0f8fad5b-d9cb-469f-a165-70867728950e","createdAt":1,"providerId":2,"model":"m",)"
    R"("protocol":"openAi","goal":"g","systemPrompt":"s","status":"failed","answer":"a",)"
    R"("rounds":3,"calls":4,"inputTokens":5,"outputTokens":6,"usageComplete":true})";

} // namespace
