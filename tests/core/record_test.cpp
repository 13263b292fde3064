/*
 * Exercises the record registry and the pub/sub hub, each test body running inside run_scenario.
 * Opening a record that no one has created yet blocks the caller, and the blocked caller already
 * counts as a holder. A later create wakes every waiting opener with the same pointer. Misuse
 * cases each run in a child process, which must exit with code 2 and print a crash line tagged
 * with the thread name given to run_scenario. Publishing calls the newest subscriber first.
 */
#include <core/pubsub.h>
#include <core/record.h>

#include <gtest/gtest.h>

#include <string>

#include "corvane_kernel.h"
#include "scenario.h"

using namespace core_test;

TEST(CoreRecord, OpenBeforeCreateFromTwoThreads) {
    run_scenario([] {
        // Static storage lets the task lambdas, which capture only i, write results that this body
        // reads after the tasks have blocked.
        static int storage_object;
        static void* opened[2];
        static uint32_t opened_at[2];
        for (int i = 0; i < 2; i++) {
            spawn_task(
                [i] {
                    opened[i] = vorn_record_open("storage");
                    opened_at[i] = xTaskGetTickCount();
                },
                i == 0 ? "OpenerA" : "OpenerB", 17);
        }
        // Both openers are blocked; the registry stays usable meanwhile.
        EXPECT_EQ(opened[0], nullptr);
        EXPECT_EQ(opened[1], nullptr);
        // Neither open has returned, yet both already count as holders of "storage".
        EXPECT_EQ(vorn_record_get_holders_count("storage"), 2u);
        vorn_record_create("l10n", &storage_object);
        // A different record can be created and opened while openers of "storage" are still
        // waiting.
        EXPECT_EQ(vorn_record_open("l10n"), &storage_object);

        vTaskDelay(25);
        vorn_record_create("storage", &storage_object);
        // These checks run straight after create, so both woken openers must already have stored
        // their results. The tick of 25 shows they resumed at the moment of creation, not at some
        // later tick.
        EXPECT_EQ(opened[0], &storage_object);
        EXPECT_EQ(opened[1], &storage_object);
        EXPECT_EQ(opened_at[0], 25u);
        EXPECT_EQ(opened_at[1], 25u);

        // Closing drops one of the two holds, so the count goes from 2 to 1.
        vorn_record_close("storage");
        EXPECT_EQ(vorn_record_get_holders_count("storage"), 1u);
    });
}

TEST(CoreRecord, NamesAreCaseSensitive) {
    run_scenario([] {
        static int lower, upper;
        vorn_record_create("gui", &lower);
        vorn_record_create("Gui", &upper);
        EXPECT_EQ(vorn_record_open("gui"), &lower);
        EXPECT_EQ(vorn_record_open("Gui"), &upper);
    });
}

using CoreRecordDeathTest = ::testing::Test;

TEST_F(CoreRecordDeathTest, Misuse) {
    struct Case {
        const char* name;
        void (*body)();
    };
    const Case cases[] = {
        {"create twice",
         [] {
             static int object;
             vorn_record_create("power", &object);
             vorn_record_create("power", &object);
         }},
        {"close unknown", [] { vorn_record_close("never"); }},
        {"null name", [] { vorn_record_open(nullptr); }},
        {"unsubscribe unknown",
         [] {
             VornPubSub* hub = vorn_pubsub_alloc();
             // The pointer points at itself, so it is a subscription this hub never handed out.
             static VornPubSubSubscription* stranger = reinterpret_cast<VornPubSubSubscription*>(&stranger);
             vorn_pubsub_unsubscribe(hub, stranger);
         }},
        {"subscribe without callback", [] { vorn_pubsub_subscribe(vorn_pubsub_alloc(), nullptr, nullptr); }},
    };
    for (const Case& c : cases) {
        // Each case runs in a forked child. The expected "[Svc]" tag comes from the name passed to
        // run_scenario.
        EXPECT_EXIT(
            {
                log_to_stderr();
                run_scenario(c.body, "Svc");
            },
            ::testing::ExitedWithCode(2), ::testing::HasSubstr("[CRASH][Svc] vorn_check failed"))
            << c.name;
    }
}

TEST(CorePubSub, NewestSubscriberFirstAndUnsubscribe) {
    run_scenario([] {
        static std::string calls;
        static VornPubSub* hub = vorn_pubsub_alloc();  // hubs live for ever
        vorn_pubsub_publish(hub, "nobody");            // no subscribers: nothing

        // Each call appends its context, then the message, then ";", so the order of calls is
        // visible. With B subscribed after A, one publish gives "B1;A1;".
        auto record = [](const void* message, void* context) {
            calls += static_cast<const char*>(context);
            calls += static_cast<const char*>(message);
            calls += ";";
        };
        VornPubSubSubscription* a = vorn_pubsub_subscribe(hub, record, const_cast<char*>("A"));
        VornPubSubSubscription* b = vorn_pubsub_subscribe(hub, record, const_cast<char*>("B"));
        vorn_pubsub_publish(hub, "1");
        EXPECT_EQ(calls, "B1;A1;");

        vorn_pubsub_unsubscribe(hub, b);
        calls.clear();
        vorn_pubsub_publish(hub, "2");
        EXPECT_EQ(calls, "A2;");
        // Unsubscribing a as well leaves the hub empty again. The hub itself is never freed.
        vorn_pubsub_unsubscribe(hub, a);
    });
}
